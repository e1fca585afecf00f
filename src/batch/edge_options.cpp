// SPDX-License-Identifier: MIT
#include "batch/edge_options.hpp"

#include "batch/options.hpp"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <string>

namespace marovin {

namespace {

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
    if (const auto all = kind_of(text)) return solve::edge_sides{*all, *all, *all, *all};
    solve::edge_sides sides;
    bool named[4] = {false, false, false, false};
    const char* names[4] = {"left", "top", "right", "bottom"};
    solve::edge_kind* side_of[4] = {&sides.left, &sides.top, &sides.right, &sides.bottom};
    for (const QString& part : text.split(QLatin1Char(','))) {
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
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString colour = equals < 0 ? text : text.left(equals);
    const std::optional<std::int32_t> value = colour_of(colour);
    if (!value) {
        *reason = QStringLiteral("a colour #RRGGBB, optionally \"=\" and a charge, such as "
                                 "#00FFFF or #00FFFF=-2.5");
        return std::nullopt;
    }
    switch (meaning_of(*value)) {
    case colour_meaning::free_space:
        *reason = QStringLiteral("white is free space");
        return std::nullopt;
    case colour_meaning::electrode:
        *reason = QStringLiteral("pure red and pure blue are electrodes at a given potential");
        return std::nullopt;
    case colour_meaning::none:
        break;
    }
    floating_colour f{*value, 0.0};
    if (equals >= 0) {
        const std::string q = text.mid(equals + 1).toStdString();
        const auto [end, error] = std::from_chars(q.data(), q.data() + q.size(), f.charge);
        if (q.empty() || error != std::errc{} || end != q.data() + q.size() ||
            !std::isfinite(f.charge)) {
            *reason = QStringLiteral("the charge must be a finite number");
            return std::nullopt;
        }
    }
    return f;
}

QString colour_text(std::int32_t colour)
{
    return QStringLiteral("#%1%2%3")
        .arg(colour & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 8) & 255, 2, 16, QLatin1Char('0'))
        .arg((colour >> 16) & 255, 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace marovin
