#pragma once
// The application's side of the engine's C interface: wrappers that turn the
// application's texts into C strings for one call and every returned C string
// into an owned text (released exactly once), and the registry that routes
// engine events to the handler of the instance that raised them.
//
// Handlers are kept per registration and, for servers and discovery instances,
// per engine handle: stopping one instance removes only its own handler, so a
// newer instance started meanwhile keeps receiving its events. Once a stop has
// returned, no event of that instance reaches its handler any more.

#include <zelvo.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelvo {

// Every C function of the engine, so that tests can put a scripted engine in
// place of libzelvo.
struct EngineFunctions {
  decltype(&::zelvo_init) init;
  decltype(&::zelvo_free_string) free_string;
  decltype(&::zelvo_create_cancel_token) create_cancel_token;
  decltype(&::zelvo_cancel_token) cancel_token;
  decltype(&::zelvo_free_cancel_token) free_cancel_token;
  decltype(&::zelvo_start_server) start_server;
  decltype(&::zelvo_stop_server) stop_server;
  decltype(&::zelvo_cancel_server_session) cancel_server_session;
  decltype(&::zelvo_respond_prepare_upload) respond_prepare_upload;
  decltype(&::zelvo_respond_file_upload) respond_file_upload;
  decltype(&::zelvo_respond_web_prepare_download) respond_web_prepare_download;
  decltype(&::zelvo_respond_web_file_download) respond_web_file_download;
  decltype(&::zelvo_start_discovery) start_discovery;
  decltype(&::zelvo_stop_discovery) stop_discovery;
  decltype(&::zelvo_discovery_announce) discovery_announce;
  decltype(&::zelvo_discovery_devices) discovery_devices;
  decltype(&::zelvo_discovery_observe_inbound) discovery_observe_inbound;
  decltype(&::zelvo_discovery_probe) discovery_probe;
  decltype(&::zelvo_discovery_report_outbound) discovery_report_outbound;
  decltype(&::zelvo_discovery_scan_staged) discovery_scan_staged;
  decltype(&::zelvo_discovery_set_answering) discovery_set_answering;
  decltype(&::zelvo_generate_security_context) generate_security_context;
  decltype(&::zelvo_hash_file) hash_file;
  decltype(&::zelvo_send_prepare_upload) send_prepare_upload;
  decltype(&::zelvo_send_upload_file) send_upload_file;
  decltype(&::zelvo_send_cancel) send_cancel;

  // The functions of libzelvo itself.
  static const EngineFunctions& library();
};

// An event handler: takes one event's JSON text (a copy, owned by the handler
// call). Runs on an engine thread; must return quickly and never call a
// blocking engine function.
using EventHandler = std::function<void(const QByteArray& json)>;

class ZelvoBridge {
 public:
  ZelvoBridge() = delete;

  // The engine every wrapper and the store call. Tests may replace it before
  // the first call and restore it afterwards; never while calls are running.
  static const EngineFunctions& engine();
  static void setEngine(const EngineFunctions* functions);

  // Takes a C string returned by the engine, copies it and releases it once.
  static QByteArray takeText(char* text);

  // Start wrappers: the handler is registered before the engine call and is
  // tied to the handle the result names; a failed start drops it again.
  static QByteArray startServer(const QByteArray& configJson, EventHandler onEvent);
  static QByteArray startDiscovery(const QByteArray& configJson, EventHandler onEvent);
  // Return when the engine has stopped the instance; then drop its handler.
  static void stopServer(std::int64_t handle);
  static void stopDiscovery(std::int64_t handle);

  static void respondPrepareUpload(std::int64_t handle, const QString& sessionId,
                                   const std::optional<QByteArray>& acceptedIdsJson);
  static void respondFileUpload(std::int64_t handle, const QString& sessionId,
                                const QString& fileId, const std::optional<QString>& path);
  static void respondWebPrepareDownload(std::int64_t handle, const QString& sessionId, bool accept);
  static void respondWebFileDownload(std::int64_t handle, const QString& sessionId,
                                     const QString& fileId, const std::optional<QString>& path,
                                     const std::optional<QString>& textContent);
  static void cancelServerSession(std::int64_t handle, const QString& sessionId);

  static void discoveryObserveInbound(std::int64_t handle, const QByteArray& deviceJson);
  static void discoveryReportOutbound(std::int64_t handle, const QString& fingerprint,
                                      const QString& host, std::int32_t port, const QString& proto,
                                      const std::optional<QString>& error);
  static QByteArray discoveryProbe(std::int64_t handle, const QString& host, std::int32_t port,
                                   const QString& proto);
  static QByteArray discoveryScanStaged(std::int64_t handle, const QByteArray& requestJson);
  static QByteArray discoveryDevices(std::int64_t handle);

  static QByteArray hashFile(const QString& path, std::int64_t cancelTokenId);
  static QByteArray sendPrepareUpload(const QByteArray& requestJson, std::int64_t cancelTokenId);
  // The handler receives the upload's progress events until this returns.
  static QByteArray sendUploadFile(const QByteArray& requestJson, std::int64_t cancelTokenId,
                                   EventHandler onProgress);
  static QByteArray sendCancel(const QByteArray& requestJson);

  // For tests: how many handlers are registered right now.
  static std::size_t registeredHandlerCount();
};

}  // namespace zelvo
