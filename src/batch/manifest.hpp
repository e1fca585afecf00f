// SPDX-License-Identifier: MIT
// A manifest of runs: each line holds the arguments of one run, split into words as a POSIX
// shell splits them (without expanding anything). Reading it, its lines and their words,
// and the check that no two of its runs write one file; running them is batch/jobs.hpp's.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovin {

// The words of one line, as `sh` would pass them to a program, but with nothing expanded:
// blanks (space, tab) separate words; '...' keeps everything inside as it is; "..." keeps
// everything but \" \\ \$ \` (the backslash goes); an unquoted backslash keeps the next
// character; an unquoted # at the start of a word begins a comment that runs to the end;
// $, `, ~, * and ? are ordinary characters. An unquoted | & ; < > ( ) is refused, since a
// shell would take it as an operator, and so are an open quote and a backslash at the end.
// On failure: none, with the reason in *error.
std::optional<std::vector<std::string>> split_words(std::string_view line, std::string* error);

// One line of a manifest that holds a run (blank lines and comments hold none).
struct manifest_line {
    std::size_t number = 0; // counted from 1, as editors count
    std::vector<std::string> words;
    std::string error; // why the line could not be split; words are then empty
};

// Every line of the manifest's text that holds a run or could not be split. A CR before
// the line feed is dropped (a manifest saved on Windows).
std::vector<manifest_line> manifest_lines(std::string_view text);

// Line `number` alone (counted from 1), as manifest_lines gives it: none for a blank or
// comment line or one beyond the end. One pass over the bytes up to it, nothing else
// split: `--line K` costs no more for a manifest of a million lines.
std::vector<manifest_line> manifest_line_at(std::string_view text, std::size_t number);

// The number of lines of the text, a last line without a line feed included.
std::size_t manifest_line_count(std::string_view text);

// A manifest is read whole; beyond this many bytes (an endless source, a device) it is
// refused. A million runs of a hundred bytes take a tenth of it.
inline constexpr std::size_t max_manifest_bytes = std::size_t(1) << 30;

// The whole file at `path` into `text`; the reason when it cannot be read, empty when it
// was read. Refused as it is read, before it fills the memory: text longer than
// max_manifest_bytes, UTF-16 text (a byte-order mark, NUL bytes from the start) and a NUL
// byte anywhere (no file name or option can hold one), named with its line. `stop` is asked
// when a signal interrupts the wait for a FIFO's writer or for more bytes; when it says
// true the reading ends, with *interrupted set.
QString read_manifest(const std::filesystem::path& path, std::string& text,
                      const std::function<bool()>& stop = {}, bool* interrupted = nullptr);

// The line's words as a command line, program name first (argument_text: the bytes kept).
QStringList manifest_arguments(const manifest_line& line);

// Lines that would write one file twice, write another line's picture or write the
// manifest itself (when `manifest` is given), each as a message. Files are told apart by
// device and inode where they exist, by their resolved names where they do not. Devices and
// pipes are written to, not replaced, but two runs writing one at once would interleave
// their bytes: only /dev/null may be shared. `stop` is asked every 1024 lines; when it says
// true the check ends, with *stopped set.
QStringList clashing_lines(const std::vector<manifest_line>& lines,
                           const std::filesystem::path& manifest = {},
                           const std::function<bool()>& stop = {}, bool* stopped = nullptr);

} // namespace marovin
