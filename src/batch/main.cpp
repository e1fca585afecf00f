// marovin-batch: the window's initialise-and-run without a window, for runs that must
// give the same files every time.
#include "batch/run.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"

#include <QCoreApplication>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard stream the program was started without (`>&-`) would give its number to the
// first file opened, and the summary would go into an output. Each one closed is taken by
// /dev/null opened for reading only, on which writing fails as on a closed stream.
void take_closed_standard_streams()
{
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        const int taken = ::open("/dev/null", O_RDONLY);
        if (taken >= 0 && taken != stream) {
            ::dup2(taken, stream);
            ::close(taken);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    take_closed_standard_streams();
    // Under `ulimit -f` an output that grows too large then fails with the usual message.
    marovin::fail_writes_instead_of_signals();
    // For Qt's picture format plugins; the run itself does not depend on it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marovin-batch"));
    // The arguments' bytes as given: QCoreApplication::arguments() would turn a file name
    // that is not UTF-8 into another name.
    return marovin::run_command_line(marovin::argument_texts(argc, argv),
                                     marovin::standard_streams());
}
