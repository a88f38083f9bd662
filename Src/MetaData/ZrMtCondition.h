#ifndef ZR_MT_CONDITION_H
#define ZR_MT_CONDITION_H

#include "TavoString.h"

namespace ZRK {
namespace mt {

// 1 when expression is a condition over the dataset register that may be
// appended to a statement: the columns of KyMtRegister, numbers, quoted
// strings (quotes doubled), comparison operators, And, Or, Not, Between, In,
// Like, Is [Not] Null and parentheses, keywords in any letter case. Anything
// else (a semicolon, a comment, a subquery, another name, a function call)
// gives 0.
bool IsRegisterCondition(const TAVO::TavoString& expression);

}  // namespace mt
}  // namespace ZRK

#endif
