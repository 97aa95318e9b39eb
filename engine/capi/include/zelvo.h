/*
 * zelvo.h — the engine's C interface.
 *
 * Texts are NUL-terminated UTF-8. Every text a function returns is owned by the
 * caller and released exactly once with zelvo_free_string; it is never NULL.
 * Results are JSON: the bare value on success, {"error": text} on failure.
 * Handles and cancel-token ids are drawn from one counter starting at 1; -1
 * means none. Events reach the callback as one JSON object whose first member
 * is "type"; the text is valid only during the call. Callbacks run on engine
 * threads (or on the caller's thread during a blocking call), may run
 * concurrently, must return quickly and must not call a blocking function.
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

/* LAN server */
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
