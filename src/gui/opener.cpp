#include "opener.h"

#include "link.h"

#include <QProcess>

namespace Opener {

void run(const QString &program, const QString &argument, QObject *context,
         std::function<void(const QString &error)> done)
{
    if (const std::optional<std::string> refused = Link::refusal(argument.toStdString())) {
        QMetaObject::invokeMethod(context, [done, why = QString::fromStdString(*refused)] { done(why); },
                                  Qt::QueuedConnection);
        return;
    }
    // No parent: deleting a QProcess kills what it runs, and the opener may still be running
    // the browser when the window closes.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments({argument});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::finished, context,
                     [program, done](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::CrashExit)
                             done(QStringLiteral("%1 stopped unexpectedly").arg(program));
                         else if (code != 0)
                             done(QStringLiteral("%1 exited with status %2").arg(program).arg(code));
                         else
                             done({});
                     });
    QObject::connect(process, &QProcess::errorOccurred, context, [process, program, done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(QStringLiteral("%1 could not be started (%2)").arg(program, process->errorString()));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start();
}

} // namespace Opener
