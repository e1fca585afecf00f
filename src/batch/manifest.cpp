// SPDX-License-Identifier: MIT
#include "batch/manifest.hpp"

#include "batch/options.hpp"
#include "files/paths.hpp"

#include <QByteArrayView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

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

std::size_t manifest_line_count(std::string_view text)
{
    const auto feeds = std::size_t(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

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

QStringList manifest_arguments(const manifest_line& line)
{
    QStringList arguments{QStringLiteral("marovin-batch")};
    for (const std::string& word : line.words)
        arguments.push_back(argument_text(QByteArrayView(word.data(), qsizetype(word.size()))));
    return arguments;
}

namespace {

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

} // namespace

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
        const parsed_command_line parsed = parse_command_line(manifest_arguments(line));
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

} // namespace marovin
