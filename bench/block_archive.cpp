// block_archive ARCHIVE: gives an archive that has none its extension
// block, through lpk.h as every front end does (every entry decoded,
// checked and hashed, the archive rewritten), for bench/block_cost.sh to
// compare one archive with and without its block.
#include <cstdio>

#include "lpk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: block_archive ARCHIVE\n");
    return 2;
  }
  lpk_update* update = nullptr;
  int result = lpk_update_new(argv[1], LPK_UPDATE_ADD_BLOCK, &update);
  if (result == LPK_OK) result = lpk_update_commit(update, nullptr, nullptr);
  if (result != LPK_OK) std::fprintf(stderr, "block_archive: %s\n", lpk_update_message(update));
  lpk_update_free(update);
  return result == LPK_OK ? 0 : 1;
}
