/* seeker: an index of the files under every local volume or under one folder, and substring
 * and wildcard queries over that index or over one folder's listing.
 *
 * Every call returns at once except the two destroy calls, which wait for a worker to end.
 * Strings in and out are NUL-terminated UTF-8; returned paths use '/' as separator. Nothing
 * returned is freed by the caller: paths belong to their query, ss_error's text to a buffer of
 * the calling thread. */
#ifndef SEEKER_H
#define SEEKER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SeekerContext SeekerContext;
typedef struct SeekerQuery SeekerQuery;

/* status: 0 Idle, 1 Building, 2 Ready, 3 Cancelled, 4 Failed. */
typedef struct IndexStatus {
  uint32_t status;
  uint32_t entries;
  uint32_t skipped;
  uint32_t truncated;
  uint32_t fromCache;
} IndexStatus;

/* status: 0 Running, 1 Done, 2 Cancelled, 3 Failed; the other fields are 0 unless Done. */
typedef struct QueryState {
  uint32_t status;
  uint32_t matches;
  uint32_t results;
  uint32_t examined;
  uint32_t partial;
} QueryState;

/* flags: 1 SizeValid, 2 ModifiedValid. modified: seconds since 1970-01-01 UTC. */
typedef struct EntryMetadata {
  uint64_t size;
  int64_t modified;
  uint32_t flags;
  uint32_t reserved;
} EntryMetadata;

SeekerContext* ss_create(void);
void ss_destroy(SeekerContext* context);
/* folder "" indexes every local volume; cachePath "" keeps no cache file. 1 when started. */
int ss_start(SeekerContext* context, const char* folder, const char* cachePath, int forceRebuild);
void ss_cancel(SeekerContext* context);
void ss_status(SeekerContext* context, IndexStatus* out);
const char* ss_error(SeekerContext* context);

/* mode: bit 1 matches the whole path instead of the last component, bit 2 is case-sensitive.
 * kind: 0 any, 1 files (and links), 2 folders. limit: 1 to 1000 results. */
SeekerQuery* ss_query(SeekerContext* context, const char* pattern, uint32_t mode, uint32_t kind, uint32_t limit);
SeekerQuery* ss_query_directory(const char* folder, const char* pattern, uint32_t mode, uint32_t kind,
                                uint32_t limit);
void ss_query_poll(SeekerQuery* query, QueryState* out);
const char* ss_query_path(SeekerQuery* query, uint32_t index);
uint32_t ss_query_kind(SeekerQuery* query, uint32_t index);
int ss_query_metadata(SeekerQuery* query, uint32_t index, EntryMetadata* out);
void ss_query_destroy(SeekerQuery* query);

#ifdef __cplusplus
}
#endif

#endif
