// A program outside the project that finds the installed package and uses it.
#include <cstdio>

#include "ZrMetaDatabase.h"

int main() {
    ZRK::ZrMetaDatabase db;
    TAVO::TavoDsConnection store;
    store.engineType = 16;
    store.driver = "SQLite3";
    store.database = "consumer.db";
    if (!db.CreateMtDataBase(store)) {
        std::fprintf(stderr, "create failed: %s\n", db.GetLastError().Cstr());
        return 1;
    }
    TAVO::TavoArray<ZRK::ZrDsMetaData> all;
    const int listed = db.MetaDataQueryDsAll(all);
    std::printf("listed=%d count=%d\n", listed, all.GetSize());
    return listed == 1 && all.GetSize() == 0 ? 0 : 1;
}
