// SPDX-License-Identifier: MIT
#include "batch/jobs.hpp"

#include "batch/manifest.hpp"
#include "batch/options.hpp"
#include "files/paths.hpp"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace marovin {

namespace {

void say(const batch_streams& streams, const QString& message)
{
    const QByteArray line = "marovin-batch: " + message.toUtf8() + "\n";
    if (streams.err) streams.err(std::string_view(line.constData(), std::size_t(line.size())));
}

QString line_text(const manifest_line& line) { return QStringLiteral("line %1").arg(line.number); }

struct job_result {
    bool finished = false; // run, or reported without running
    bool started = false;  // false: not started because of a stop
    int status = exit_success;
    QByteArray out, err;
};

// The run's text on one line: its output's lines, then its messages without the program's
// name, "; " between them.
QByteArray condensed(const manifest_line& line, const job_result& result)
{
    QByteArrayList parts;
    for (const QByteArray& part : result.out.split('\n'))
        if (!part.trimmed().isEmpty()) parts.push_back(part.trimmed());
    for (QByteArray part : result.err.split('\n')) {
        if (part.startsWith("marovin-batch: ")) part = part.mid(15);
        if (!part.trimmed().isEmpty()) parts.push_back(part.trimmed());
    }
    QByteArray text = "line " + QByteArray::number(qulonglong(line.number)) + ": status " +
                      QByteArray::number(result.status);
    if (!parts.isEmpty()) text += ": " + parts.join("; ");
    return text + "\n";
}

job_result run_line(const manifest_line& line, const batch_streams& shared)
{
    job_result result;
    result.finished = true;
    if (shared.stop_requested && shared.stop_requested()) {
        result.status = exit_interrupted;
        return result;
    }
    result.started = true;
    if (!line.error.empty()) {
        result.status = exit_usage;
        result.err = "marovin-batch: The line cannot be split into words: " +
                     QByteArray::fromStdString(line.error) + ".\n";
        return result;
    }
    batch_streams streams;
    streams.out = [&result](std::string_view text, QString*) {
        result.out.append(text.data(), qsizetype(text.size()));
        return true;
    };
    streams.err = [&result](std::string_view text) {
        result.err.append(text.data(), qsizetype(text.size()));
    };
    streams.stop_requested = shared.stop_requested;
    // The runs are the ones side by side: each solves on one thread unless its line says
    // otherwise (--threads).
    parsed_command_line command = parse_command_line(manifest_arguments(line));
    if (command.options.threads == 0) command.options.threads = 1;
    result.status = run_parsed_command(command, streams);
    return result;
}

// run_line, also when memory runs out outside the run itself (reading its command line,
// collecting its messages): then a result that says so, as far as memory allows. (The run
// reports its own shortage: run_batch.)
job_result run_line_or_short(const manifest_line& line, const batch_streams& shared)
{
    try {
        return run_line(line, shared);
    } catch (const std::bad_alloc&) {
        job_result result;
        result.finished = result.started = true;
        result.status = exit_input_output;
        try {
            result.err = "marovin-batch: There is not enough memory for the run; no file was "
                         "written.\n";
        } catch (const std::bad_alloc&) {
        }
        return result;
    }
}

} // namespace

std::optional<jobs_options> parse_jobs_command_line(const QStringList& arguments, QString* error)
{
    const parsed_command_line command = parse_command_line(arguments);
    if (command.what == parsed_command_line::action::jobs) return command.jobs;
    if (error)
        *error = command.what == parsed_command_line::action::usage_error
                     ? command.text
                     : QStringLiteral("No manifest given (--jobs MANIFEST).");
    return std::nullopt;
}

QString jobs_help_text()
{
    return QStringLiteral(R"(
Many runs:
  marovin-batch --jobs MANIFEST [-j N] [--line K]
Each line of MANIFEST holds the arguments of one run (PICTURE and its options),
split into words as a POSIX shell splits them: blanks between words, '...' and
"..." quotes, backslash escapes, # comments. Nothing is expanded: $, *, ~ stay as
they are; an unquoted | & ; < > ( ) is refused. Blank and comment lines are
skipped. Relative file names are relative to the current folder, not to the
manifest's. -j N runs N at once (default: the number of processors), each on one
thread, each writing exactly the files it writes alone; --line K runs only line
K (for job arrays; a blank or comment line runs nothing). On stdout one line per
run in the manifest's order: "line N: status S: " and the run's summary and
messages. Two runs writing one file (or one device other than /dev/null), one run
writing another's picture, and a run writing the manifest are refused before any
run starts; --line K checks its own line only (run the whole manifest once to
check them all). A manifest is text, UTF-8 or ASCII, without NUL bytes, of at
most 1 GiB. The exit status is the highest of the runs'. Ctrl+C or SIGTERM
stops: runs not started are not started, running ones stop without writing any
file, and the exit status is 130 (129 after SIGHUP, 131 after SIGQUIT).
)");
}

int run_jobs(const jobs_options& options, const batch_streams& streams)
{
    const auto stopped_before_any_run = [&] {
        say(streams, QStringLiteral("Stopped; no run was started."));
        return exit_interrupted;
    };
    std::string text;
    bool interrupted = false;
    if (const QString reason =
            read_manifest(options.manifest, text, streams.stop_requested, &interrupted);
        !reason.isEmpty()) {
        if (interrupted) return stopped_before_any_run();
        say(streams, QStringLiteral("The manifest \"%1\" could not be read: %2.")
                         .arg(shown_name(options.manifest), reason));
        return exit_input_output;
    }
    std::vector<manifest_line> lines;
    // The clashes among `lines` said, none: the status to end with, or none to go on.
    const auto refuse_clashes = [&](const QString& closing) -> std::optional<int> {
        const QStringList clashes =
            clashing_lines(lines, options.manifest, streams.stop_requested, &interrupted);
        if (interrupted) return stopped_before_any_run();
        if (clashes.isEmpty()) return std::nullopt;
        for (const QString& clash : clashes)
            say(streams, clash);
        if (!closing.isEmpty()) say(streams, closing);
        return exit_usage;
    };
    if (options.line) {
        // Line K alone, for job arrays that start one process a line: nothing else is split
        // or checked, or a manifest of N lines would cost N^2 over the array. Two lines
        // writing one file are refused by the whole manifest's run (`--jobs M`).
        const std::size_t total = manifest_line_count(text);
        if (*options.line > total) {
            say(streams, QStringLiteral("--line %1: the manifest \"%2\" has %3 lines.")
                             .arg(*options.line)
                             .arg(shown_name(options.manifest))
                             .arg(total));
            return exit_usage;
        }
        lines = manifest_line_at(text, *options.line);
        // The run refuses a clash within its line; the manifest it must not write.
        if (lines.size() == 1)
            if (const std::optional<int> status = refuse_clashes(QString())) return *status;
    } else {
        lines = manifest_lines(text);
        if (const std::optional<int> status = refuse_clashes(
                QStringLiteral("No run was started: give each run its own output files.")))
            return *status;
    }
    text = std::string(); // read for good: a million lines' text is no longer needed

    std::vector<job_result> results(lines.size());
    std::mutex printing;
    std::size_t next_to_print = 0;
    bool out_failed = false;
    std::atomic<std::size_t> next_to_run{0};

    const auto finish = [&](std::size_t n, job_result result) {
        const std::lock_guard<std::mutex> one_at_a_time(printing);
        results[n] = std::move(result);
        // In the manifest's order: a run that ends early waits for the lines above it.
        for (; next_to_print < results.size() && results[next_to_print].finished; ++next_to_print) {
            const job_result& r = results[next_to_print];
            if (!r.started) continue;
            const QByteArray line = condensed(lines[next_to_print], r);
            QString reason;
            if (!out_failed &&
                (!streams.out ||
                 !streams.out(std::string_view(line.constData(), std::size_t(line.size())),
                              &reason))) {
                out_failed = true;
                say(streams,
                    QStringLiteral("The runs' lines could not be written to the standard "
                                   "output: %1.")
                        .arg(reason.isEmpty() ? QStringLiteral("no place to write to") : reason));
            }
            for (const QByteArray& message : r.err.split('\n')) {
                if (message.isEmpty()) continue;
                const QByteArray prefixed =
                    (message.startsWith("marovin-batch: ") ? QByteArray("marovin-batch: ")
                                                           : QByteArray()) +
                    line_text(lines[next_to_print]).toUtf8() + ": " +
                    (message.startsWith("marovin-batch: ") ? message.mid(15) : message) + "\n";
                if (streams.err)
                    streams.err(
                        std::string_view(prefixed.constData(), std::size_t(prefixed.size())));
            }
        }
    };
    const auto work = [&] {
        for (std::size_t n; (n = next_to_run.fetch_add(1)) < lines.size();)
            finish(n, run_line_or_short(lines[n], streams));
    };
    const std::size_t threads = std::min<std::size_t>(options.parallel, lines.size());
    if (threads <= 1) {
        work();
    } else {
        // The threads wait at a gate until all that can be started are. A thread that cannot
        // be started (a process or memory limit) leaves the runs to those that could be. Its
        // failure means the limit is reached, with no memory left for the runs themselves
        // (each thread's stack takes 8 MB of address space), and Qt's image reading neither
        // throws nor unlocks reliably when memory runs out (it crashed or hung, 1 GB and 100
        // threads). So all but as many as there are processors end at the gate, and their
        // stacks are freed before any run starts; more threads than processors would not
        // run faster anyway. With none started, this one runs them all.
        std::mutex gate_mutex;
        std::condition_variable gate;
        bool open = false, go = false;
        std::size_t keep = threads;
        std::vector<std::thread> running;
        running.reserve(threads);
        QString failure;
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                running.emplace_back([&, t] {
                    {
                        std::unique_lock<std::mutex> wait(gate_mutex);
                        gate.wait(wait, [&] { return open; });
                        if (t >= keep) return;
                        gate.wait(wait, [&] { return go; });
                    }
                    work();
                });
            } catch (const std::system_error& e) {
                failure = QString::fromLocal8Bit(e.what());
                break;
            } catch (const std::bad_alloc&) {
                failure = QStringLiteral("not enough memory");
                break;
            }
        }
        if (running.size() < threads) {
            keep = std::max<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(),
                                                               running.size()),
                                         1);
            say(streams, QStringLiteral("warning: only %1 of %2 threads could be started (%3); "
                                        "the runs go on with %4.")
                             .arg(running.size())
                             .arg(threads)
                             .arg(failure)
                             .arg(running.empty() ? QStringLiteral("this one")
                                                  : QStringLiteral("%1 of them, to leave "
                                                                   "memory for the runs")
                                                        .arg(keep)));
        }
        {
            const std::lock_guard<std::mutex> opening(gate_mutex);
            open = true;
        }
        // Those that end at the gate are joined first, which frees their stacks; the others
        // start when all of these have.
        const std::size_t working = std::min(keep, running.size());
        gate.notify_all();
        for (std::size_t t = working; t < running.size(); ++t)
            running[t].join();
        {
            const std::lock_guard<std::mutex> opening(gate_mutex);
            go = true;
        }
        gate.notify_all();
        for (std::size_t t = 0; t < working; ++t)
            running[t].join();
        if (running.empty()) work();
    }

    int status = exit_success;
    std::size_t not_started = 0;
    for (const job_result& r : results) {
        if (!r.started) ++not_started;
        status = std::max(status, r.status);
    }
    if (not_started > 0)
        say(streams, QStringLiteral("Stopped: %1 of %2 runs not started.")
                         .arg(not_started)
                         .arg(results.size()));
    if (status == exit_interrupted || not_started > 0) return exit_interrupted;
    if (out_failed) status = std::max(status, exit_input_output);
    return status;
}

int run_program(const QStringList& arguments, const batch_streams& streams)
{
    const parsed_command_line command = parse_command_line(arguments);
    if (command.what != parsed_command_line::action::jobs) return run_parsed_command(command, streams);
    try {
        return run_jobs(command.jobs, streams);
    } catch (const std::bad_alloc&) {
        // Each run reports its own; this is the manifest's lines or the runs' bookkeeping
        // (a million lines under a memory limit).
        say(streams, QStringLiteral("There is not enough memory for the manifest \"%1\"; no "
                                    "run was started.")
                         .arg(shown_name(command.jobs.manifest)));
        return exit_input_output;
    }
}

} // namespace marovin
