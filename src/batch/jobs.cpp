// SPDX-License-Identifier: MIT
#include "batch/jobs.hpp"

#include "batch/options.hpp"
#include "files/paths.hpp"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace marovin {

std::optional<std::vector<std::string>> split_words(std::string_view line, std::string* error)
{
    const auto fail = [error](std::string reason) -> std::optional<std::vector<std::string>> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    std::vector<std::string> words;
    std::string word;
    bool in_word = false; // also true for a word made only of quotes: '' is an empty word
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return fail("a ' is not closed");
            word.append(line.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= n) return fail("a \" is not closed");
                const char d = line[i];
                if (d == '"') break;
                if (d == '\\' && i + 1 < n && std::strchr("\"\\$`", line[i + 1]) != nullptr)
                    word += line[++i];
                else
                    word += d;
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= n) return fail("the line ends in a backslash");
            word += line[i + 1];
            in_word = true;
            i += 2;
        } else if (std::strchr("|&;<>()", c) != nullptr) {
            return fail(std::string("an unquoted ") + c +
                        " would be a shell operator; quote it to make it part of a word");
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::vector<manifest_line> manifest_lines(std::string_view text)
{
    std::vector<manifest_line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        manifest_line entry;
        entry.number = number;
        if (auto words = split_words(line, &entry.error)) {
            if (words->empty()) continue;
            entry.words = std::move(*words);
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

namespace {

std::size_t line_count(std::string_view text)
{
    const auto feeds = std::size_t(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::optional<std::size_t> whole_number(const QString& text)
{
    const std::string s = text.toStdString();
    std::size_t value = 0;
    const auto [end, failed] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || failed != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

void say(const batch_streams& streams, const QString& message)
{
    const QByteArray line = "marovin-batch: " + message.toUtf8() + "\n";
    if (streams.err) streams.err(std::string_view(line.constData(), std::size_t(line.size())));
}

QString line_text(const manifest_line& line) { return QStringLiteral("line %1").arg(line.number); }

QStringList arguments_of(const manifest_line& line)
{
    QStringList arguments{QStringLiteral("marovin-batch")};
    for (const std::string& word : line.words)
        arguments.push_back(argument_text(QByteArrayView(word.data(), qsizetype(word.size()))));
    return arguments;
}

// What identifies the file a name leads to: the device and inode of an existing file, the
// resolved name of one not written yet (as same_target compares). Devices and pipes are
// written to, not replaced, so several runs may share one (/dev/null): none for them.
std::optional<std::string> file_key(const std::filesystem::path& path)
{
    struct stat s {};
    if (::stat(path.c_str(), &s) == 0) {
        if (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode)) return std::nullopt;
        std::string key(1, 'i');
        key += std::to_string(s.st_dev);
        key += ':';
        key += std::to_string(s.st_ino);
        return key;
    }
    std::string key(1, 'p');
    key += resolved_target(path).native();
    return key;
}

// Lines that would write one file twice, or write another line's picture, each as a message.
QStringList clashing_lines(const std::vector<manifest_line>& lines)
{
    struct use {
        std::size_t line;
        std::filesystem::path name;
    };
    std::map<std::string, use> written, read;
    QStringList clashes;
    for (const manifest_line& line : lines) {
        if (!line.error.empty()) continue;
        const parsed_command_line parsed = parse_command_line(arguments_of(line));
        if (parsed.what != parsed_command_line::action::run) continue;
        // A clash inside one line is the run's own to refuse.
        std::map<std::string, use> own_outputs;
        for (const requested_output& output : parsed.options.outputs) {
            const auto key = file_key(output.file);
            if (!key) continue;
            if (const auto w = written.find(*key); w != written.end())
                clashes.push_back(QStringLiteral("line %1 and line %2 both write \"%3\".")
                                      .arg(w->second.line)
                                      .arg(line.number)
                                      .arg(shown_name(output.file)));
            else if (const auto r = read.find(*key);
                     r != read.end() && r->second.line != line.number)
                clashes.push_back(QStringLiteral("line %1 writes \"%2\", the picture of line %3.")
                                      .arg(line.number)
                                      .arg(shown_name(output.file))
                                      .arg(r->second.line));
            own_outputs.emplace(*key, use{line.number, output.file});
        }
        if (const auto key = file_key(parsed.options.picture)) {
            if (const auto w = written.find(*key); w != written.end())
                clashes.push_back(QStringLiteral("line %1 writes \"%2\", the picture of line %3.")
                                      .arg(w->second.line)
                                      .arg(shown_name(w->second.name))
                                      .arg(line.number));
            read.emplace(*key, use{line.number, parsed.options.picture});
        }
        written.merge(own_outputs);
    }
    return clashes;
}

// The whole file into `text`; the reason when it cannot be read.
QString read_manifest(const std::filesystem::path& path, std::string& text)
{
    std::error_code failed;
    if (std::filesystem::is_directory(path, failed)) return qt_error_string(EISDIR);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return qt_error_string(errno != 0 ? errno : EIO);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return qt_error_string(errno != 0 ? errno : EIO);
    return {};
}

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
    result.status = run_command_line(arguments_of(line), streams);
    return result;
}

} // namespace

bool is_jobs_command_line(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--jobs") ||
            arguments[i].startsWith(QLatin1String("--jobs=")))
            return true;
    return false;
}

std::optional<jobs_options> parse_jobs_command_line(const QStringList& arguments, QString* error)
{
    const auto fail = [error](const QString& reason) -> std::optional<jobs_options> {
        if (error) *error = reason;
        return std::nullopt;
    };
    std::optional<QString> manifest, parallel, line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        std::optional<QString>* target = nullptr;
        QString name, value;
        bool inline_value = false;
        for (const auto& [option, slot] : {std::pair{QStringLiteral("--jobs"), &manifest},
                                           std::pair{QStringLiteral("--line"), &line},
                                           std::pair{QStringLiteral("-j"), &parallel}}) {
            if (a == option) {
                target = slot;
                name = option;
            } else if (a.startsWith(option + (option == QLatin1String("-j") ? "" : "="))) {
                target = slot;
                name = option;
                value = a.mid(option.size() + (option == QLatin1String("-j") ? 0 : 1));
                inline_value = true;
            }
            if (target) break;
        }
        if (!target)
            return fail(QStringLiteral("With --jobs give only -j N and --line K, not \"%1\"; "
                                       "each run's picture and options go in the manifest.")
                            .arg(a));
        if (!inline_value) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("Missing value after \"%1\".").arg(name));
            value = arguments[++i];
        }
        if (*target) return fail(QStringLiteral("%1 is given twice.").arg(name));
        *target = value;
    }
    jobs_options options;
    if (!manifest || manifest->isEmpty()) return fail(QStringLiteral("No manifest given."));
    options.manifest = native_path(*manifest);
    const unsigned processors = std::thread::hardware_concurrency();
    options.parallel = processors == 0 ? 1 : processors;
    if (parallel) {
        const auto n = whole_number(*parallel);
        if (!n || *n == 0 || *n > 4096)
            return fail(QStringLiteral("Bad value \"%1\" for -j: a whole number from 1 to 4096.")
                            .arg(*parallel));
        options.parallel = unsigned(*n);
    }
    if (line) {
        const auto k = whole_number(*line);
        if (!k || *k == 0)
            return fail(
                QStringLiteral("Bad value \"%1\" for --line: a line number from 1.").arg(*line));
        options.line = *k;
    }
    return options;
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
messages. Two runs writing one file, or one run writing another's picture, are
refused before any run starts. The exit status is the highest of the runs'.
Ctrl+C or SIGTERM stops: runs not started are not started, running ones stop
without writing any file, and the exit status is 130.
)");
}

int run_jobs(const jobs_options& options, const batch_streams& streams)
{
    std::string text;
    if (const QString reason = read_manifest(options.manifest, text); !reason.isEmpty()) {
        say(streams, QStringLiteral("The manifest \"%1\" could not be read: %2.")
                         .arg(shown_name(options.manifest), reason));
        return exit_input_output;
    }
    std::vector<manifest_line> lines = manifest_lines(text);

    if (const QStringList clashes = clashing_lines(lines); !clashes.isEmpty()) {
        for (const QString& clash : clashes)
            say(streams, clash);
        say(streams, QStringLiteral("No run was started: give each run its own output files."));
        return exit_usage;
    }
    if (options.line) {
        const std::size_t total = line_count(text);
        if (*options.line > total) {
            say(streams, QStringLiteral("--line %1: the manifest \"%2\" has %3 lines.")
                             .arg(*options.line)
                             .arg(shown_name(options.manifest))
                             .arg(total));
            return exit_usage;
        }
        std::erase_if(lines, [&](const manifest_line& l) { return l.number != *options.line; });
    }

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
            finish(n, run_line(lines[n], streams));
    };
    const std::size_t threads = std::min<std::size_t>(options.parallel, lines.size());
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> running;
        running.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back(work);
        for (std::thread& t : running)
            t.join();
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

int run_jobs_command_line(const QStringList& arguments, const batch_streams& streams)
{
    QString error;
    const auto options = parse_jobs_command_line(arguments, &error);
    if (!options) {
        say(streams, error + QStringLiteral(" See marovin-batch --help."));
        return exit_usage;
    }
    return run_jobs(*options, streams);
}

} // namespace marovin
