// Compiles the engine types' header on its own.
#include <string>

#include "ZrMtEngineType.h"

std::string ProbeEngineTypeHeader() {
    return std::to_string(ZRK::ZrMtEngine::kOracle) + "|" +
           std::to_string(ZRK::ZrMtEngine::kServerNamed) + "|" +
           std::to_string(ZRK::ZrMtEngine::kSqlServer);
}
