/*
 * Converts between a connection record and the dotted text that names it, in both directions.
 * IdentityOf builds the text; RecordFromIdentity cuts a text apart from the right, builds it again
 * with IdentityOf and keeps the record only if both texts agree. A change to the format in one
 * direction therefore has to be made in the other too.
 */
#include "Identity.h"

#include <vector>

namespace zrmeta {

namespace {

std::string Joined(const TAVO::TavoDsConnection& record) {
    return record.server.Str() + "." + record.database.Str() + "." + record.driver.Str() + "." +
           record.user.Str() + ".";
}

// Splits off the last `count` dot-separated components of text (which ends
// before its closing dot); the rest, dots included, stays in front.
std::optional<std::vector<std::string>> SplitFromRight(const std::string& text, int count) {
    // Slot 0 takes the remainder and slots 1 to count the split parts in their original order:
    // with count 3, "a.b.db.drv.me" gives "a.b", "db", "drv", "me".
    std::vector<std::string> parts(static_cast<std::size_t>(count) + 1);
    std::string rest = text;
    for (int i = count; i > 0; --i) {
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string::npos) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = rest.substr(dot + 1);
        rest.erase(dot);
    }
    parts[0] = rest;
    return parts;
}

}  // namespace

std::string IdentityOf(const TAVO::TavoDsConnection& record) {
    if (record.engineType == ZRK::ZrMtEngine::kServerNamed) return record.server.Str();
    if (record.engineType == ZRK::ZrMtEngine::kOracle) {
        TAVO::TavoDsConnection oracle = record;
        oracle.database = record.user;
        oracle.driver = "Oracle";
        return Joined(oracle);
    }
    return Joined(record);
}

std::optional<TAVO::TavoDsConnection> RecordFromIdentity(const std::string& identity, int engine) {
    TAVO::TavoDsConnection record;
    record.engineType = engine;
    if (engine == ZRK::ZrMtEngine::kServerNamed) {
        record.server = identity;
    } else {
        if (identity.empty() || identity.back() != '.') return std::nullopt;
        const auto parts = SplitFromRight(identity.substr(0, identity.size() - 1), 3);
        if (!parts) return std::nullopt;
        record.server = (*parts)[0];
        record.user = (*parts)[3];
        if (engine != ZRK::ZrMtEngine::kOracle) {
            record.database = (*parts)[1];
            record.driver = (*parts)[2];
        }
    }
    // Turns down texts that split well but cannot be rebuilt: for Oracle, "ora.x.Oracle.y." gives
    // user y and would come back as "ora.y.Oracle.y.".
    if (IdentityOf(record) != identity) return std::nullopt;
    return record;
}

}  // namespace zrmeta
