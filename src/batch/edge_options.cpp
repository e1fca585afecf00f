// SPDX-License-Identifier: MIT
#include "batch/edge_options.hpp"

#include "batch/options.hpp"

#include <QStringList>

namespace marovin {

namespace {

// Matches the whole text exactly and case-sensitively; any other text gives null, which edge_spec
// uses both for a bare kind and for the value after '='.
std::optional<solve::edge_kind> kind_of(const QString& text)
{
    if (text == QLatin1String("grounded")) return solve::edge_kind::grounded;
    if (text == QLatin1String("open")) return solve::edge_kind::open;
    if (text == QLatin1String("mirror")) return solve::edge_kind::mirror;
    return std::nullopt;
}

} // namespace

std::optional<solve::edge_sides> edge_spec(const QString& text, QString* reason)
{
    // A bare kind sets all four sides; only text that is not a kind is read as SIDE=KIND parts.
    if (const auto all = kind_of(text)) return solve::edge_sides{*all, *all, *all, *all};
    solve::edge_sides sides;
    // Records which sides were given so a repeat is refused; sides never named keep the value
    // edge_sides starts with.
    bool named[4] = {false, false, false, false};
    const char* names[4] = {"left", "top", "right", "bottom"};
    solve::edge_kind* side_of[4] = {&sides.left, &sides.top, &sides.right, &sides.bottom};
    // Qt's split keeps empty parts, so "left=open," or ",," yields an empty part, refused below
    // for having no '='.
    for (const QString& part : text.split(QLatin1Char(','))) {
        // Splits at the first '=', so "left=open=x" leaves the value "open=x", refused as an
        // unknown kind.
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0) {
            *reason = part.isEmpty()
                          ? QStringLiteral("an empty part; give grounded, open, mirror or "
                                           "SIDE=KIND,... such as left=mirror,top=open")
                          : QStringLiteral("\"%1\" is not grounded, open, mirror or SIDE=KIND")
                                .arg(part);
            return std::nullopt;
        }
        const QString side = part.left(equals), value = part.mid(equals + 1);
        int which = -1;
        for (int s = 0; s < 4; ++s)
            if (side == QLatin1String(names[s])) which = s;
        if (which < 0) {
            *reason = QStringLiteral("\"%1\" is not a side (left, top, right, bottom)").arg(side);
            return std::nullopt;
        }
        const auto kind = kind_of(value);
        if (!kind) {
            *reason = QStringLiteral("\"%1\" is not an edge kind (grounded, open, mirror)")
                          .arg(value);
            return std::nullopt;
        }
        if (named[which]) {
            *reason = QStringLiteral("the side %1 is named twice").arg(side);
            return std::nullopt;
        }
        named[which] = true;
        *side_of[which] = *kind;
    }
    return sides;
}

std::optional<floating_colour> floating_value(const QString& text, QString* reason)
{
    const std::optional<material_colour> m = material_colour_value(
        text, QStringLiteral("charge"), false, QStringLiteral("#00FFFF or #00FFFF=-2.5"), reason);
    if (!m) return std::nullopt;
    // With no "=Q" the conductor gets charge 0.
    if (!m->number) return floating_colour{m->colour, 0.0};
    const std::optional<double> charge = decimal_number(*m->number);
    if (!charge) {
        *reason = QStringLiteral("the charge must be a finite number");
        return std::nullopt;
    }
    return floating_colour{m->colour, *charge};
}

QString colour_text(std::int32_t colour)
{
    // The low byte is red, then green, then blue; each is padded to two hex digits. For example,
    // colour 255 gives "#FF0000" and 65536 gives "#0000FF".
    return QStringLiteral("#%1%2%3")
        .arg(colour & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 8) & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 16) & 255, 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace marovin
