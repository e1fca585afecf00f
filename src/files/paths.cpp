// SPDX-License-Identifier: MIT
#include "files/paths.hpp"

#include <QDir>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace marovin {

namespace fs = std::filesystem;

namespace {

// U+DC80..U+DCFF stand for the bytes 0x80..0xFF that are not part of UTF-8.
constexpr char16_t escaped_byte_base = 0xDC00;

// The length of the UTF-8 sequence at s (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when the bytes there are not one.
int utf8_sequence_length(const unsigned char* s, std::size_t left)
{
    const unsigned char b = s[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0 or more, which excludes overlong three-byte forms
        // such as E0 80 80.
        if (b == 0xE0) low = 0xA0;
        // After ED the second byte must be 9F or less, so ED A0 80 (which would be U+D800, a
        // surrogate) returns 0 and each of its bytes is escaped.
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        // After F4 the second byte must be 8F or less, which keeps the decoded value at or below
        // U+10FFFF.
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is checked before any byte past s[0] is read, so a sequence cut off at the end of
    // the input returns 0 and is escaped byte by byte.
    if (left < std::size_t(length) || s[1] < low || s[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return length;
}

// Encodes without checking for surrogates; for example U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 =
// A9.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Symbolic links followed at the most, as the system's own limit (MAXSYMLINKS) on Linux.
constexpr int most_links = 40;

} // namespace

QString argument_text(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = std::size_t(bytes.size());
    for (std::size_t i = 0; i < size;) {
        const int length = utf8_sequence_length(s + i, size - i);
        if (length == 0) {
            // Only bytes of 0x80 or more get here, because the length function returns 1 for any
            // byte below 0x80, so escapes fall in U+DC80..U+DCFF, the range native_path restores.
            text += QChar(char16_t(escaped_byte_base + s[i]));
            ++i;
            continue;
        }
        // The mask 0x7F >> length keeps the lead byte's payload bits; for C3 A9 that is 0xC3 &
        // 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t c = length == 1 ? s[i] : s[i] & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (s[i + k] & 0x3F);
        text += QString::fromUcs4(&c, 1);
        i += std::size_t(length);
    }
    return text;
}

QStringList argument_texts(int argc, const char* const* argv)
{
    QStringList texts;
    for (int i = 0; i < argc; ++i)
        texts << argument_text(argv[i]);
    return texts;
}

fs::path native_path(const QString& name)
{
    std::string bytes;
    bytes.reserve(std::size_t(name.size()));
    const auto* u = reinterpret_cast<const char16_t*>(name.utf16());
    const auto size = std::size_t(name.size());
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t c = u[i];
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(u[i + 1])) {
            append_utf8(bytes, QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else if (c >= escaped_byte_base + 0x80 && c <= escaped_byte_base + 0xFF) {
            bytes += char(c - escaped_byte_base);
        } else if (QChar::isSurrogate(c)) {
            // UTF-8 cannot carry any other unpaired surrogate, so it becomes U+FFFD and cannot be
            // restored.
            append_utf8(bytes, 0xFFFD);
        } else {
            append_utf8(bytes, c);
        }
    }
    return fs::path(std::move(bytes));
}

QString shown_name(const fs::path& path)
{
    return QDir::toNativeSeparators(QString::fromUtf8(path.native()));
}

fs::path resolved_target(const fs::path& path)
{
    std::error_code failed;
    fs::path p = fs::absolute(path, failed);
    // If the name cannot be made absolute, the resolution goes on with the name as it was given.
    if (failed) p = path;
    // By hand, rather than by canonical(): a link to a name not written yet still says
    // where the file will be.
    for (int links = 0; links < most_links; ++links) {
        // symlink_status does not follow the link, so the loop stops at the first name that is not
        // a link, including one that does not exist; a cycle stops after most_links steps.
        if (!fs::is_symlink(fs::symlink_status(p, failed))) break;
        const fs::path to = fs::read_symlink(p, failed);
        if (failed) break;
        // A relative target counts from the link's folder: /a/b pointing to ../c gives /a/../c,
        // which weakly_canonical later reduces.
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return fs::weakly_canonical(p, failed);
    // Only the folder is canonicalized, so the last name is kept even when it does not exist; if
    // that fails, the folder is normalized lexically instead.
    const fs::path folder = fs::weakly_canonical(p.parent_path(), failed);
    return (failed ? p.parent_path().lexically_normal() : folder) / name;
}

file_identity identify_file(const fs::path& path)
{
    file_identity id;
    struct stat s {};
    // stat follows links, so a link and the file it leads to get the same device and inode.
    if (::stat(path.c_str(), &s) == 0) {
        id.exists = true;
        id.device_or_pipe = S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode);
        id.key = 'i' + std::to_string(s.st_dev) + ':' + std::to_string(s.st_ino);
    } else {
        // Any failure of stat, not only a missing file, falls back to the path key; the 'i' and
        // 'p' prefixes keep the two kinds of key from ever being equal.
        id.key = 'p' + resolved_target(path).native();
    }
    return id;
}

bool same_target(const fs::path& a, const fs::path& b)
{
    const file_identity ia = identify_file(a);
    if (ia.exists) {
        const file_identity ib = identify_file(b);
        if (ib.exists) return ia.key == ib.key;
    }
    // This is also reached without identifying b at all when a does not exist.
    return resolved_target(a) == resolved_target(b);
}

} // namespace marovin
