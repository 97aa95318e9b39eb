/*
 * zelvo.h — the engine's C interface.
 *
 * Texts are NUL-terminated UTF-8; invalid sequences in a text passed in are
 * read as U+FFFD. Handles and cancel-token ids are drawn from one counter
 * starting at 1; -1 means none.
 *
 * Results. Every text a function returns is owned by the caller and released
 * exactly once with zelvo_free_string; it is never NULL. Results are JSON:
 * the bare value on success, {"error": text} on failure (the send functions
 * add their members "cancelled", "statusCode" and "unreachable"). A text
 * passed to a function is copied before the function returns.
 *
 * Failures. Every ordinary failure is a result, an event or nothing at all,
 * never the end of the process: unreadable input, an unknown handle or
 * session, a peer or network that fails, a file that cannot be read, and the
 * system refusing a descriptor, a thread or memory (so a start or a send at
 * the process's descriptor limit returns an error, and works again once
 * descriptors are free). A function that returns nothing reports such a
 * failure through the event its work would have raised, where there is one
 * (a file answer reports "receiveFileResult" with the error), and otherwise
 * leaves it to the engine's log. Only a fault inside the engine itself, or a
 * system that refuses the engine's runtime its first resources, ends the
 * process; nothing ever unwinds into the caller.
 *
 * Events. They reach the callback as one JSON object whose first member is
 * "type"; the text is valid only during the call. Callbacks run on engine
 * threads (or on the caller's thread during a blocking call), may run
 * concurrently, must return quickly and must not throw. A start function
 * refuses a NULL callback with an error result.
 *
 * Lifetime of a callback's context. Events raised before a stop may still
 * arrive after zelvo_stop_server or zelvo_stop_discovery has returned: events
 * still queued, and events of work under way (an answer, a probe, a scan, a
 * dial-back). The engine gives no notice of an instance's last event, so the
 * callback and its ctx must stay safe to call for as long as the process
 * runs: pass as ctx a key that the callback looks up and ignores once it is
 * unknown, not a pointer to an object that is freed after the stop.
 *
 * Blocking functions (the starts and stops, the session cancel, probe, staged
 * scan, hashing and the three send functions) must not be called from a
 * callback or any other engine thread. There they do not block: a function
 * that returns a text returns {"error":"Blocking engine call made from an
 * engine thread"}, and a stop or session cancel returns at once and does
 * nothing, so a callback cannot stop its own instance.
 */
#ifndef ZELVO_H
#define ZELVO_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZELVO_API __attribute__((visibility("default")))
#else
#define ZELVO_API
#endif

#ifdef __cplusplus
#define ZELVO_NOEXCEPT noexcept
extern "C" {
#else
#define ZELVO_NOEXCEPT
#endif

typedef void (*zelvo_event_callback)(const char* json, void* ctx);

/* Frame */
ZELVO_API void zelvo_init(void) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_free_string(char* s) ZELVO_NOEXCEPT;
ZELVO_API int64_t zelvo_create_cancel_token(void) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_cancel_token(int64_t id) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_free_cancel_token(int64_t id) ZELVO_NOEXCEPT;

/* LAN server
 *
 * zelvo_start_server: the configuration may name the save folder
 * ("saveDirectory"); the partial files that receives cut short by the end of
 * an earlier run left in it (and below it) are then removed, in the
 * background.
 *
 * zelvo_respond_file_upload: a "/./" step in the path marks where the save
 * folder ends ("/home/u/Downloads/Zelvo/./album/x.jpg"). The save folder is
 * taken as it is, but no folder below it is followed through a symbolic
 * link: such a link fails the file. A path without the step is used as it
 * stands. Below the save folder nothing is ever replaced: when something
 * took the file's name while it came, the file is stored beside it as
 * "{name} (1).{ext}" (or the first free number up to 9999), and its
 * "receiveFileResult" carries the member "savedPath" with the path it was
 * stored at. */
ZELVO_API char* zelvo_start_server(const char* config_json, zelvo_event_callback callback,
                                   void* ctx) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_stop_server(int64_t handle) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_cancel_server_session(int64_t handle, const char* session_id) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_respond_prepare_upload(int64_t handle, const char* session_id,
                                            const char* accepted_ids_json) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_respond_file_upload(int64_t handle, const char* session_id,
                                         const char* file_id, const char* path) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_respond_web_prepare_download(int64_t handle, const char* session_id,
                                                  bool accept) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_respond_web_file_download(int64_t handle, const char* session_id,
                                               const char* file_id, const char* path,
                                               const char* text) ZELVO_NOEXCEPT;

/* Discovery */
ZELVO_API char* zelvo_start_discovery(const char* config_json, zelvo_event_callback callback,
                                      void* ctx) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_stop_discovery(int64_t handle) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_discovery_announce(int64_t handle) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_discovery_devices(int64_t handle) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_discovery_observe_inbound(int64_t handle,
                                               const char* device_json) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_discovery_probe(int64_t handle, const char* host, int32_t port,
                                      const char* protocol) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_discovery_report_outbound(int64_t handle, const char* fingerprint,
                                               const char* host, int32_t port,
                                               const char* protocol,
                                               const char* error) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_discovery_scan_staged(int64_t handle, const char* request_json) ZELVO_NOEXCEPT;
ZELVO_API void zelvo_discovery_set_answering(int64_t handle, bool answering) ZELVO_NOEXCEPT;

/* Identity and hashing */
ZELVO_API char* zelvo_generate_security_context(void) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_hash_file(const char* path, int64_t cancel_token_id,
                                zelvo_event_callback callback, void* ctx) ZELVO_NOEXCEPT;

/* Sending to a peer */
ZELVO_API char* zelvo_send_prepare_upload(const char* request_json,
                                          int64_t cancel_token_id) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_send_upload_file(const char* request_json, int64_t cancel_token_id,
                                       zelvo_event_callback callback, void* ctx) ZELVO_NOEXCEPT;
ZELVO_API char* zelvo_send_cancel(const char* request_json) ZELVO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZELVO_H */
