// SPDX-License-Identifier: MIT
#include "batch/manifest.hpp"

#include "batch/options.hpp"
#include "files/paths.hpp"

#include <QByteArrayView>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marovin {

// Reads the line once, character by character, with `word` gathering every quoted and unquoted
// piece until a blank ends it: a'b c'd gives the one word "ab cd", and '' gives one empty word.
std::optional<std::vector<std::string>> split_words(std::string_view line, std::string* error)
{
    // The reason is written only when `error` is given; the caller gets none either way.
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
        // Only a word that was begun is kept, so a run of blanks makes no empty words.
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '\'') {
            // Nothing inside single quotes is special, not even a backslash, so the word runs to
            // the very next '.
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return fail("a ' is not closed");
            // The NUL check runs before the quoted text is appended, so no word ever holds one.
            if (line.substr(i + 1, close - i - 1).find('\0') != std::string_view::npos)
                return fail("a NUL byte, which no file name or option can hold");
            word.append(line.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= n) return fail("a \" is not closed");
                const char d = line[i];
                if (d == '"') break;
                if (d == '\0') return fail("a NUL byte, which no file name or option can hold");
                // Only these four are escaped: "\$x" gives $x, but "\n" keeps both characters, and
                // a backslash before the closing quote makes that quote part of the word.
                if (d == '\\' && i + 1 < n && std::strchr("\"\\$`", line[i + 1]) != nullptr)
                    word += line[++i];
                else
                    word += d;
            }
            ++i;
        } else if (c == '\\') {
            // There is no line continuation: a trailing backslash fails, since the next line is a
            // separate run.
            if (i + 1 >= n) return fail("the line ends in a backslash");
            if (line[i + 1] == '\0')
                return fail("a NUL byte, which no file name or option can hold");
            word += line[i + 1];
            in_word = true;
            i += 2;
        } else if (c == '\0') {
            return fail("a NUL byte, which no file name or option can hold");
        } else if (std::strchr("|&;<>()", c) != nullptr) {
            return fail(std::string("an unquoted ") + c +
                        " would be a shell operator; quote it to make it part of a word");
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    // The last word has no blank after it to end it.
    if (in_word) words.push_back(std::move(word));
    return words;
}

// `number` counts every line, blank and comment ones too, so each entry keeps the line number an
// editor shows.
std::vector<manifest_line> manifest_lines(std::string_view text)
{
    std::vector<manifest_line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A text ending in a line feed leaves nothing after it, so it yields no extra empty line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        manifest_line entry;
        entry.number = number;
        // On failure the entry is still kept, with its words empty and the reason in `error`; only
        // an empty split (a blank or comment line) is dropped.
        if (auto words = split_words(line, &entry.error)) {
            if (words->empty()) continue;
            entry.words = std::move(*words);
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

// For example, "a\nb" has one feed plus an unfinished last line, giving 2; "a\n" gives 1 and ""
// gives 0.
std::size_t manifest_line_count(std::string_view text)
{
    const auto feeds = std::size_t(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Skips number - 1 line feeds with memchr and splits only what lies between there and the next
// feed.
std::vector<manifest_line> manifest_line_at(std::string_view text, std::size_t number)
{
    std::size_t start = 0;
    for (std::size_t line = 1; line < number; ++line) {
        const void* feed = std::memchr(text.data() + start, '\n', text.size() - start);
        // Fewer feeds than that: the line is beyond the end.
        if (!feed) return {};
        start = std::size_t(static_cast<const char*>(feed) - text.data()) + 1;
    }
    // A text that ends in a feed has no line after it, so that number gives none.
    if (start >= text.size()) return {};
    const std::size_t end = text.find('\n', start);
    // With no feed left, npos takes the rest of the text as the line.
    std::vector<manifest_line> lines =
        manifest_lines(text.substr(start, end == std::string_view::npos ? end : end - start));
    // manifest_lines counted this single line as 1; it gets its place in the whole text back.
    for (manifest_line& line : lines)
        line.number = number;
    return lines;
}

QString read_manifest(const std::filesystem::path& path, std::string& text,
                      const std::function<bool()>& stop, bool* interrupted)
{
    // Asks `stop` at most once per call and marks *interrupted only when it says true.
    const auto stopped = [&] {
        if (!stop || !stop()) return false;
        if (interrupted) *interrupted = true;
        return true;
    };
    // A FIFO waits here for its writer; a signal ends the wait (no SA_RESTART).
    if (stopped()) return QStringLiteral("stopped");
    int descriptor = -1;
    // Opening a FIFO waits for its writer; a signal ends that wait with EINTR, and the open is
    // tried again unless a stop was asked for.
    while ((descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
        if (stopped()) return QStringLiteral("stopped");
    if (descriptor < 0) return qt_error_string(errno);
    // The guard closes the descriptor on every return below, errors included.
    const auto close_it = qScopeGuard([descriptor] { ::close(descriptor); });
    struct stat status {};
    // If fstat fails this check is skipped, and the read that follows reports the error.
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
        return qt_error_string(EISDIR);
    text.clear();
    // The text grows by one MiB per read.
    constexpr std::size_t piece = std::size_t(1) << 20;
    for (;;) {
        const std::size_t at = text.size();
        // The size is checked before each read, so at most one piece beyond max_manifest_bytes is
        // ever held before the refusal, and a text of exactly that size is still read whole.
        if (at > max_manifest_bytes)
            return QStringLiteral("it is longer than %1 bytes (an endless source?); split it "
                                  "into several manifests")
                .arg(max_manifest_bytes);
        // A FIFO's writer may keep it waiting: the stop is asked every tenth of a second.
        pollfd waiting{descriptor, POLLIN, 0};
        // A timeout (0) or a signal (EINTR) only gives the stop a chance to be asked; the loop
        // then waits again.
        const int ready = ::poll(&waiting, 1, 100);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) return qt_error_string(errno);
            if (stopped()) return QStringLiteral("stopped");
            continue;
        }
        // The text is grown before the read so the bytes land directly in it, then cut back to
        // what arrived.
        text.resize(at + piece);
        const ssize_t got = ::read(descriptor, text.data() + at, piece);
        if (got < 0) {
            text.resize(at);
            if (errno != EINTR) return qt_error_string(errno);
            if (stopped()) return QStringLiteral("stopped");
            continue;
        }
        text.resize(at + std::size_t(got));
        // End of file: an empty reason means the whole text was read.
        if (got == 0) return {};
        // Not text: said at once, before an endless source (/dev/zero) fills the memory.
        if (at == 0 && text.size() >= 2 &&
            (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0))
            return QStringLiteral("it is UTF-16 text (it starts with a byte-order mark); save "
                                  "it as UTF-8");
        // Only the bytes of this read are searched, so each byte is searched once.
        if (const auto nul = text.find('\0', at); nul != std::string::npos) {
            // The line is the feeds before the NUL plus one: a NUL on the third line follows two
            // feeds.
            const auto line = std::count(text.begin(), text.begin() + std::ptrdiff_t(nul), '\n') + 1;
            // UTF-16 puts a NUL beside every ASCII letter: at every odd place (little
            // endian) or every even one (big endian) of its first bytes, and only there.
            const std::size_t head = std::min<std::size_t>(text.size(), 64) & ~std::size_t(1);
            std::size_t odd = 0, even = 0;
            for (std::size_t i = 0; i < head; ++i)
                (i % 2 ? odd : even) += text[i] == '\0';
            // For example, "a\0b\0" gives head 4, odd 2 and even 0: every odd place and no even
            // one is a NUL, so it is taken for UTF-16.
            const bool utf16 = head >= 2 && ((odd == head / 2 && even == 0) ||
                                             (even == head / 2 && odd == 0));
            return utf16 ? QStringLiteral("it is UTF-16 text (a NUL byte beside every letter); "
                                          "save it as UTF-8")
                         : QStringLiteral("line %1 holds a NUL byte, which no file name or "
                                          "option can hold")
                               .arg(line);
        }
    }
}

// The program name comes first so parse_command_line sees the line as it would see main's
// arguments.
QStringList manifest_arguments(const manifest_line& line)
{
    QStringList arguments{QStringLiteral("marovin-batch")};
    for (const std::string& word : line.words)
        arguments.push_back(argument_text(QByteArrayView(word.data(), qsizetype(word.size()))));
    return arguments;
}

namespace {

// What identifies the file a name leads to: the device and inode of an existing file, the
// resolved name of one not written yet (as same_target compares), the number of a device.
// None for /dev/null, which several runs may share.
std::optional<std::string> file_key(const std::filesystem::path& path)
{
    // The one-letter prefixes d, i and p keep device numbers, inodes and names apart in one map.
    struct stat s {};
    if (::stat(path.c_str(), &s) == 0) {
        // /dev/null takes every run's bytes; any other device, by its number.
        if (S_ISCHR(s.st_mode)) {
            struct stat null_device {};
            // Compared by device number, so any name that leads to /dev/null is shared too.
            if (::stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
                s.st_rdev == null_device.st_rdev)
                return std::nullopt;
            std::string key(1, 'd');
            key += std::to_string(s.st_rdev);
            return key;
        }
        std::string key(1, 'i');
        key += std::to_string(s.st_dev);
        key += ':';
        key += std::to_string(s.st_ino);
        return key;
    }
    // stat failed, most often because the file does not exist yet, so its resolved name stands for
    // it.
    std::string key(1, 'p');
    key += resolved_target(path).native();
    return key;
}

} // namespace

// Lines are checked in order: each line's outputs against earlier lines' outputs and pictures,
// then its picture against earlier outputs; one order or the other catches every pair of lines.
QStringList clashing_lines(const std::vector<manifest_line>& lines,
                           const std::filesystem::path& manifest,
                           const std::function<bool()>& stop, bool* stopped)
{
    struct use {
        std::size_t line; // 0: the manifest itself
        std::filesystem::path name;
    };
    std::map<std::string, use> written, read;
    if (!manifest.empty())
        if (const auto key = file_key(manifest)) read.emplace(*key, use{0, manifest});
    QStringList clashes;
    std::size_t checked = 0;
    for (const manifest_line& line : lines) {
        // A million lines take a minute to check: asked every 1024 lines.
        if (++checked % 1024 == 0 && stop && stop()) {
            if (stopped) *stopped = true;
            return clashes;
        }
        // Lines that could not be split, and commands that run nothing, are reported elsewhere and
        // checked for no files here.
        if (!line.error.empty()) continue;
        const parsed_command_line parsed = parse_command_line(manifest_arguments(line));
        if (parsed.what != parsed_command_line::action::run) continue;
        // A clash inside one line is the run's own to refuse.
        std::map<std::string, use> own_outputs;
        for (const requested_output& output : parsed.options.outputs) {
            const auto key = file_key(output.file);
            // No key: /dev/null, which any number of runs may write.
            if (!key) continue;
            if (const auto w = written.find(*key); w != written.end())
                clashes.push_back(QStringLiteral("line %1 and line %2 both write \"%3\".")
                                      .arg(w->second.line)
                                      .arg(line.number)
                                      .arg(shown_name(output.file)));
            else if (const auto r = read.find(*key);
                     r != read.end() && r->second.line == 0)
                clashes.push_back(QStringLiteral("line %1 writes \"%2\", the manifest itself.")
                                      .arg(line.number)
                                      .arg(shown_name(output.file)));
            else if (r != read.end() && r->second.line != line.number)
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
            // emplace and merge keep the first entry of a key, so each message names the first
            // line that read or wrote that file.
            read.emplace(*key, use{line.number, parsed.options.picture});
        }
        written.merge(own_outputs);
    }
    return clashes;
}

} // namespace marovin
