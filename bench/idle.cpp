// quorndale-bench-idle: a QtCore program that does nothing, the floor under the companion's
// time and memory as a whole process.
#include <QString>

int main(int argc, char **argv) { return argc > 1 && QString::fromUtf8(argv[1]).isEmpty() ? 1 : 0; }
