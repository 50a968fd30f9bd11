/* The agent library's C interface. Every text passed in is NUL-terminated UTF-8; every text
 * returned is compact JSON that the caller releases with ai_free. No function raises. */
#ifndef PARLEY_H
#define PARLEY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ai_client ai_client;

/* A new client handle; null when memory runs out. */
ai_client* ai_open(void);
/* Cancels every turn of the handle and frees it; null does nothing. */
void ai_close(ai_client* client);
/* Starts a turn with the options object (JSON text): {"id": n} or {"error": text}. */
char* ai_start(ai_client* client, const char* options_json);
/* Queues a host message for the turn; 1 when queued, else 0. Turn ids above 2^31-1 cannot be
 * reached through this function or ai_cancel. */
int32_t ai_write(ai_client* client, int32_t turn_id, const char* message);
/* Cancels the turn: no further event or exit record of it is delivered. */
void ai_cancel(ai_client* client, int32_t turn_id);
/* The pending records of all turns, as a JSON array; null on failure. */
char* ai_events(ai_client* client);
/* The ids of the handle's turns, as a JSON array; null on failure. */
char* ai_list(ai_client* client);
/* Releases a text returned by this library; null does nothing. */
void ai_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
