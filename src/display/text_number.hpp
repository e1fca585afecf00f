// SPDX-License-Identifier: MIT
// A number typed into a text box, as the window and the command line read it.
#pragma once

#include "numbers/numbers.hpp"

#include <QByteArray>
#include <QString>
#include <string_view>

namespace marovin {

// text_number (numbers/numbers.hpp) of the text's UTF-8 bytes.
inline double text_number(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return text_number(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// A literal converts to both of the above; it is read as it is.
inline double text_number(const char* text) { return text_number(std::string_view(text)); }

} // namespace marovin
