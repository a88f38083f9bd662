/*
 * Compares connection records field by field, with letter case counting in the strings, and
 * defines the record's virtual destructor.
 */
#include "TavoDsConnection.h"

namespace TAVO {

TavoDsConnection::~TavoDsConnection() = default;

unsigned char TavoDsConnection::operator==(const TavoDsConnection& other) const {
    return engineType == other.engineType && driver == other.driver && server == other.server &&
           database == other.database && user == other.user && password == other.password;
}

}  // namespace TAVO
