/* A program of another project, in C99, over the installed library's C face
 * (lpk.h) and nothing else:
 *
 *   list_and_extract list ARCHIVE                lists the entries
 *   list_and_extract extract ARCHIVE ENTRY FILE  puts the entry's replay at FILE
 *   list_and_extract cat ARCHIVE ENTRY           reads the whole archive into
 *                                                memory and writes the entry's
 *                                                replay to standard output
 *   list_and_extract pack ARCHIVE REPLAY...      packs the replays into the
 *                                                archive, creating it when it
 *                                                is missing
 *
 * Exit status 0 on success, 1 on a failure, 2 on a usage error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lpk.h"

static const char* program = "list_and_extract";

/* A failure of a call without a handle, from the thread's last error. */
static int fail_thread(const char* what) {
  lpk_error error;
  char text[512];
  error.size = sizeof error;
  lpk_last_error(&error);
  lpk_error_text(&error, text, sizeof text);
  fprintf(stderr, "%s: %s: %s\n", program, what, text);
  return 1;
}

/* A reader's failure, in its sentence that names the archive. */
static int fail_reader(const lpk_reader* reader) {
  fprintf(stderr, "%s: %s\n", program, lpk_reader_message(reader));
  return 1;
}

static int list(const char* path) {
  lpk_reader* reader = NULL;
  size_t index;
  int status = 0;
  if (lpk_reader_open(path, &reader) != LPK_OK) {
    status = reader != NULL ? fail_reader(reader) : fail_thread(path);
    lpk_reader_free(reader);
    return status;
  }
  for (index = 0; index < lpk_reader_count(reader); index++) {
    lpk_entry_info info;
    char name[32]; /* a stored name's bytes are the archive's, so shown made safe */
    info.size = sizeof info;
    if (lpk_reader_entry(reader, index, &info) != LPK_OK) {
      status = fail_reader(reader);
      break;
    }
    lpk_printable_name(info.name, name, sizeof name);
    printf("%-12s %10lld %10lld  %04d-%02d-%02d %02d:%02d\n", name, (long long)info.raw_size,
           (long long)info.packed_size, info.year, info.month, info.day, info.hour, info.minute);
  }
  lpk_reader_free(reader);
  return status;
}

/* The library writes beside the file and renames it into place whole. */
static int extract_to_file(const char* path, const char* entry, const char* target) {
  lpk_reader* reader = NULL;
  size_t index;
  int status = 0;
  if (lpk_reader_open(path, &reader) != LPK_OK ||
      lpk_reader_find(reader, entry, &index) != LPK_OK ||
      lpk_reader_extract_file(reader, index, target, NULL, NULL) != LPK_OK) {
    status = reader != NULL ? fail_reader(reader) : fail_thread(path);
  }
  lpk_reader_free(reader);
  return status;
}

/* The whole file in memory from malloc, or NULL. */
static void* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  char* data = NULL;
  size_t held = 0, capacity = 0;
  if (file == NULL) return NULL;
  for (;;) {
    size_t got;
    if (held == capacity) {
      char* grown;
      capacity = capacity == 0 ? 65536 : capacity * 2;
      grown = realloc(data, capacity);
      if (grown == NULL) break;
      data = grown;
    }
    got = fread(data + held, 1, capacity - held, file);
    held += got;
    if (got == 0) {
      if (ferror(file)) break;
      fclose(file);
      *size = held;
      return data;
    }
  }
  free(data);
  fclose(file);
  return NULL;
}

static int extract_from_memory(const char* path, const char* entry) {
  size_t archive_size = 0, index, replay_size = 0;
  void* archive = read_file(path, &archive_size);
  void* replay = NULL;
  lpk_reader* reader = NULL;
  int status = 0;
  if (archive == NULL) {
    fprintf(stderr, "%s: %s: cannot be read\n", program, path);
    return 1;
  }
  if (lpk_reader_open_memory(archive, archive_size, path, &reader) != LPK_OK ||
      lpk_reader_find(reader, entry, &index) != LPK_OK ||
      lpk_reader_extract_memory(reader, index, &replay, &replay_size) != LPK_OK) {
    status = reader != NULL ? fail_reader(reader) : fail_thread(path);
  } else if (fwrite(replay, 1, replay_size, stdout) != replay_size || fflush(stdout) != 0) {
    fprintf(stderr, "%s: standard output refused the replay\n", program);
    status = 1;
  }
  lpk_free(replay);
  /* The reader reads the bytes until it is freed, so they go after it. */
  lpk_reader_free(reader);
  free(archive);
  return status;
}

static int fail_update(const lpk_update* update) {
  fprintf(stderr, "%s: %s\n", program, lpk_update_message(update));
  return 1;
}

static int pack(const char* path, char** replays, int count) {
  lpk_update* update = NULL;
  int committed = LPK_COMMITTED_NOTHING, i, status = 0;
  if (lpk_update_new(path, LPK_UPDATE_CREATE, &update) != LPK_OK) {
    status = update != NULL ? fail_update(update) : fail_thread(path);
    lpk_update_free(update);
    return status;
  }
  for (i = 0; i < count && status == 0; i++) {
    if (lpk_update_add_path(update, replays[i], NULL) != LPK_OK) status = fail_update(update);
  }
  if (status == 0 && lpk_update_commit(update, NULL, &committed) != LPK_OK) {
    status = fail_update(update);
  }
  if (status == 0) {
    printf("%s: %s, %d replays\n", path, committed == LPK_COMMITTED_CREATED ? "created" : "updated",
           count);
  }
  /* Frees a committed update; abandons one that failed, leaving the archive as it was. */
  lpk_update_free(update);
  return status;
}

static int usage(void) {
  fprintf(stderr,
          "usage: %s list ARCHIVE\n"
          "       %s extract ARCHIVE ENTRY FILE\n"
          "       %s cat ARCHIVE ENTRY\n"
          "       %s pack ARCHIVE REPLAY...\n",
          program, program, program, program);
  return 2;
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  if (strcmp(command, "list") == 0 && argc == 3) return list(argv[2]);
  if (strcmp(command, "extract") == 0 && argc == 5) {
    return extract_to_file(argv[2], argv[3], argv[4]);
  }
  if (strcmp(command, "cat") == 0 && argc == 4) return extract_from_memory(argv[2], argv[3]);
  if (strcmp(command, "pack") == 0 && argc >= 4) return pack(argv[2], argv + 3, argc - 3);
  return usage();
}
