#include "opener.h"

#include "handover.h"
#include "link.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace Opener {

namespace {

// Looks at the opener until it ends: often during the grace period, then seldom, only so
// that it doesn't stay a zombie once it ends with the browser it became.
void watch(std::shared_ptr<Handover::Child> child, std::chrono::steady_clock::time_point deadline,
           std::function<void(const QString &)> done)
{
    const auto outcome = Handover::poll(*child);
    if (const auto *exited = std::get_if<Handover::Exited>(&outcome)) {
        if (done)
            done(Handover::succeeded(*exited) ? QString() : QString::fromStdString(Handover::failure(*exited)));
        return;
    }
    if (const auto *lost = std::get_if<Handover::Lost>(&outcome)) {
        if (done)
            done(QString::fromStdString(lost->message));
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (done && now >= deadline) {
        // Handed over: what becomes of it from now on is the browser's business.
        done({});
        done = nullptr;
    }
    const auto next = done ? std::chrono::milliseconds(50) : std::chrono::milliseconds(2000);
    QTimer::singleShot(next, [child, deadline, done] { watch(child, deadline, done); });
}

} // namespace

void run(const QString &program, const QString &argument, QObject *context,
         std::function<void(const QString &error)> done)
{
    auto later = [context, done](const QString &error) {
        QMetaObject::invokeMethod(context, [done, error] { done(error); }, Qt::QueuedConnection);
    };
    if (const std::optional<std::string> refused = Link::refusal(argument.toStdString())) {
        later(QString::fromStdString(*refused));
        return;
    }
    auto started = Handover::start(program.toStdString(), argument.toStdString());
    if (const auto *error = std::get_if<std::string>(&started)) {
        later(QString::fromStdString(*error));
        return;
    }
    auto child = std::make_shared<Handover::Child>(std::get<Handover::Child>(std::move(started)));
    // Only while `context` lives is it told anything; the watching goes on without it.
    auto guarded = [context = QPointer<QObject>(context), done](const QString &error) {
        if (context)
            done(error);
    };
    watch(child, std::chrono::steady_clock::now() + Handover::grace, guarded);
}

} // namespace Opener
