// SPDX-License-Identifier: MIT
// marovin-batch: the window's initialise-and-run without a window, for runs that must
// give the same files every time.
#include "batch/jobs.hpp"
#include "batch/run.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// The signal that asked the program to stop (SIGINT, SIGTERM, SIGHUP or SIGQUIT), 0 before
// one came. A signal handler can be given no state, so this one number is the program's;
// the runs only see it through batch_streams::stop_requested.
std::atomic<int> stop_signalled{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void note_stop(int signal_number)
{
    stop_signalled.store(signal_number);
    // A second Ctrl+C ends the program at once, as usual.
    std::signal(signal_number, SIG_DFL);
}

// The runs stop between sweeps and write no file; without this, a signal would end the
// program with temporary files left beside the outputs. SIGHUP comes when the terminal is
// closed, SIGQUIT from Ctrl+\. Without SA_RESTART, so that a read or a write that waits
// (a FIFO) returns and the stop is seen.
void stop_cleanly_on_signals()
{
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal_number, &action, nullptr);
}

// The status of a stopped run: 130 after SIGINT and SIGTERM, as always documented; after
// SIGHUP and SIGQUIT the shells' 128 + the signal's number (129, 131).
int stopped_status(int status)
{
    const int signal_number = stop_signalled.load();
    if (status == marovin::exit_interrupted && (signal_number == SIGHUP || signal_number == SIGQUIT))
        return 128 + signal_number;
    return status;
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
    stop_cleanly_on_signals();
    marovin::batch_streams streams = marovin::standard_streams();
    streams.stop_requested = [] { return stop_signalled.load() != 0; };
    const QStringList arguments = marovin::argument_texts(argc, argv);
    return stopped_status(marovin::run_program(arguments, streams));
}
