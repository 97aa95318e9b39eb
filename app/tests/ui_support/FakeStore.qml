// A scripted stand-in for the application store, for Qt Quick Tests of the views.
//
// It has every property and operation that views use on the real store, with the
// same names, value shapes (records as plain objects, optional members present as
// null, enums as texts) and the English texts. Every operation appends
// {name, args} to `calls` and emits `called`, so a test can check what a view asked
// for; the operations whose effect a view shows at once (toast, selection, drop,
// incoming request, favourites) also change the state the way the real store does,
// so that bindings react. Network effects (scan, send, probe) are recorded only:
// a test scripts their outcome with `setState`.
//
// Members may be added here by anyone who needs them; keep them in step with the
// real store's QML API.
import QtQuick

QtObject {
    id: fake

    // ---- recorded calls ----------------------------------------------------
    property var calls: []
    signal called(string name, var args)

    // ---- published state ----------------------------------------------------
    property string currentTab: "receive"
    property var settings: defaultSettings()
    property bool serverRunning: true
    property var serverError: null
    property int boundPort: 3333
    property var localIps: ["192.168.1.20"]
    property bool multicastError: false
    property bool isScanning: false
    property var nearbyDevices: []
    property var favorites: []
    property var selectedItems: []
    property var activeTransfer: null
    property var incomingRequest: null
    property var pinPrompt: null
    property var history: []
    property string webShareMode: "off"
    property string webSharePin: ""
    property var installedApps: []
    property bool isLoadingApps: false
    property var toastMessage: null
    property bool isDropTargeted: false
    property int dropDismissNonce: 0
    property bool systemIsDark: false
    readonly property string resolvedColorScheme: settings.themeMode === "dark" ? "dark"
        : settings.themeMode === "light" ? "light"
        : (systemIsDark ? "dark" : "light")
    property var strings: englishStrings()
    property string defaultSaveDirectory: "/home/user/Downloads/Zelvo"
    property string appVersion: "1.0.0"

    // The typed parts of the real store that the window reads before its
    // port: no transfer here (sheets on the typed store are tested over the
    // real store, storeHarness).
    readonly property QtObject transfers: QtObject {
        readonly property QtObject activeTransfer: QtObject {
            readonly property bool active: false
        }
    }

    // How long a toast stays; tests may shorten it.
    property int toastDurationMs: 2600
    // What generateFriendlyAlias() hands out next.
    property string nextFriendlyAlias: "Quiet Otter"
    // Counter for the ids of items the fake creates itself.
    property int itemSerial: 0

    property Timer toastTimer: Timer {
        interval: fake.toastDurationMs
        onTriggered: fake.toastMessage = null
    }

    // ---- scripting helpers --------------------------------------------------
    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }]);
        called(name, args);
    }
    // Forgets the recorded calls (state stays).
    function clearCalls() { calls = []; }
    function callsNamed(name) { return calls.filter(function (c) { return c.name === name; }); }
    function callCount(name) { return callsNamed(name).length; }
    function lastCall(name) {
        var list = callsNamed(name);
        return list.length ? list[list.length - 1] : null;
    }
    // Assigns several properties at once: setState({ isScanning: true, nearbyDevices: [...] }).
    function setState(values) {
        for (var key in values)
            fake[key] = values[key];
    }
    // Changes some settings fields the way views do: a new record assigned as a whole.
    function setSettings(changes) {
        var copy = Object.assign({}, settings);
        for (var key in changes)
            copy[key] = changes[key];
        settings = copy;
    }
    // Back to a fresh launch: default state, no calls, no pending toast clear.
    function reset() {
        toastTimer.stop();
        setState({
            currentTab: "receive", settings: defaultSettings(), serverRunning: true, serverError: null,
            boundPort: 3333, localIps: ["192.168.1.20"], multicastError: false, isScanning: false,
            nearbyDevices: [], favorites: [], selectedItems: [], activeTransfer: null,
            incomingRequest: null, pinPrompt: null, history: [], webShareMode: "off", webSharePin: "",
            installedApps: [], isLoadingApps: false, toastMessage: null, isDropTargeted: false,
            dropDismissNonce: 0, systemIsDark: false, strings: englishStrings()
        });
        calls = [];
    }

    function defaultSettings() {
        return {
            alias: "Bright Falcon", port: 3333, multicastGroup: "224.0.0.167", useHttps: false,
            quickSave: "on", receivePin: "", saveDirectoryPath: null, verifyChecksums: true,
            themeMode: "system", language: "system", useLiquidGlass: true, animations: true,
            sendMode: "single"
        };
    }

    // Record builders with realistic defaults; `extra` overrides any member.
    function makeDevice(alias, host, fingerprint, extra) {
        var device = {
            alias: alias, deviceModel: "ThinkPad X1", deviceType: "desktop",
            fingerprint: fingerprint || ("fp-" + alias),
            channels: host ? [{ host: host, port: 3333, protocolMode: "HTTP" }] : []
        };
        Object.assign(device, extra || {});
        var parts = device.channels.length ? device.channels[0].host.split(".").filter(function (p) { return p.length > 0; }) : [];
        device.visualId = parts.length ? parts[parts.length - 1] : "?";
        return device;
    }
    function makeFileItem(fileName, size, extra) {
        itemSerial += 1;
        return Object.assign({
            id: "item-" + itemSerial, fileName: fileName, size: size, fileType: "document",
            mimeType: "application/octet-stream", filePath: "/home/user/" + fileName, textContent: null,
            modifiedIso: null, isTemporaryCopy: false
        }, extra || {});
    }
    function makeIncomingRequest(senderAlias, fileNames, extra) {
        return Object.assign({
            sessionId: "session-in-1", senderAlias: senderAlias, senderIp: "192.168.1.42",
            senderModel: "Pixel 8", senderDeviceType: "mobile", senderFingerprint: "fp-" + senderAlias,
            files: fileNames.map(function (n, i) {
                return { fileId: "offer-" + (i + 1), fileName: n, size: 1048576 * (i + 1), fileType: "document",
                         sha256: null, preview: null, modified: null, selected: true };
            })
        }, extra || {});
    }
    function makeTransfer(isReceiving, peerAlias, status, files, extra) {
        var transfer = Object.assign({
            sessionId: "session-1", isReceiving: isReceiving, peerAlias: peerAlias, peerHost: "192.168.1.42",
            peerDeviceType: "desktop", status: status,
            files: (files || []).map(function (f, i) {
                return Object.assign({ fileId: "file-" + (i + 1), fileName: "file.bin", fileType: "document",
                                       totalBytes: 0, transferredBytes: 0, status: "queued", error: null,
                                       savedPath: null, textContent: null }, f);
            }),
            startTimeMs: Date.now(), endTimeMs: null, errorMessage: null, speedBytesPerSec: 0
        }, extra || {});
        transfer.transferredBytes = transfer.files.reduce(function (sum, f) {
            if (f.status === "skipped") return sum;
            return sum + (f.status === "finished" ? f.totalBytes : Math.min(f.transferredBytes, f.totalBytes));
        }, 0);
        return transfer;
    }
    function makeHistoryEntry(id, fileName, extra) {
        return Object.assign({
            id: id, fileName: fileName, fileType: "document", size: 2048, senderAlias: "Kitchen Mac",
            timestampMs: Date.now(), savedPath: "/home/user/Downloads/Zelvo/" + fileName, textContent: null
        }, extra || {});
    }

    // ---- store operations ---------------------------------------------------
    function isFavorite(fingerprint) {
        var wanted = String(fingerprint).toLowerCase();
        return favorites.some(function (f) { return String(f.fingerprint).toLowerCase() === wanted; });
    }
    function toggleFavorite(device) {
        record("toggleFavorite", [device]);
        if (isFavorite(device.fingerprint)) {
            var wanted = String(device.fingerprint).toLowerCase();
            favorites = favorites.filter(function (f) { return String(f.fingerprint).toLowerCase() !== wanted; });
        } else if (device.channels && device.channels.length) {
            var ch = device.channels[0];
            favorites = favorites.concat([{ fingerprint: device.fingerprint, alias: device.alias, host: ch.host,
                                            port: ch.port, useHttps: ch.protocolMode === "HTTPS" }]);
        }
    }
    function showToast(text) {
        record("showToast", [text]);
        toastMessage = text;
        toastTimer.restart();
    }
    function applyThemeAppearance() { record("applyThemeAppearance", []); }
    function restartNetworkServices(announceAfterStart) { record("restartNetworkServices", [announceAfterStart]); }
    function scanNearbyDevices() { record("scanNearbyDevices", []); }
    function probeManualAddress(text) { record("probeManualAddress", [text]); }
    function sendToDevice(device, pin) {
        record("sendToDevice", [device, pin === undefined ? null : pin]);
        if (selectedItems.length === 0)
            showToast(strings.selectionTitle);
    }
    function cancelActiveTransfer() { record("cancelActiveTransfer", []); }
    function respondToIncomingRequest(accept) {
        record("respondToIncomingRequest", [accept]);
        incomingRequest = null;
    }
    function setIncomingFileSelected(fileId, selected) {
        record("setIncomingFileSelected", [fileId, selected]);
        if (!incomingRequest)
            return;
        var copy = Object.assign({}, incomingRequest);
        copy.files = copy.files.map(function (f) {
            return f.fileId === fileId ? Object.assign({}, f, { selected: selected }) : f;
        });
        incomingRequest = copy;
    }
    function addUrlsToSelection(urls) {
        record("addUrlsToSelection", [urls]);
        var added = [];
        for (var i = 0; i < urls.length; ++i) {
            var path = decodeURIComponent(String(urls[i]).replace(/^file:\/\//, ""));
            added.push(makeFileItem(path.substring(path.lastIndexOf("/") + 1), 4096, { filePath: path }));
        }
        if (added.length)
            selectedItems = selectedItems.concat(added);
    }
    function addTextToSelection(text) {
        record("addTextToSelection", [text]);
        var trimmed = String(text).trim();
        if (trimmed.length === 0)
            return;
        var name = trimmed.length >= 43 ? trimmed.substring(0, 42) + "\u2026" : trimmed;
        selectedItems = selectedItems.concat([makeFileItem(name, unescape(encodeURIComponent(trimmed)).length, {
            fileType: "text", mimeType: "text/plain", filePath: null, textContent: trimmed })]);
    }
    function removeSelectedItem(id) {
        record("removeSelectedItem", [id]);
        selectedItems = selectedItems.filter(function (item) { return item.id !== id; });
    }
    function clearSelection() {
        record("clearSelection", []);
        selectedItems = [];
    }
    function deleteHistoryEntry(id) {
        record("deleteHistoryEntry", [id]);
        history = history.filter(function (entry) { return entry.id !== id; });
    }
    function loadInstalledApps() { record("loadInstalledApps", []); }
    function receiveDroppedUrls(urls) {
        record("receiveDroppedUrls", [urls]);
        if (urls.length === 0)
            return;
        currentTab = "send";
        dropDismissNonce += 1;
        addUrlsToSelection(urls);
    }
    function handleDrop(urls, texts) {
        record("handleDrop", [urls, texts]);
        var fileUrls = Array.prototype.slice.call(urls || []);
        var plainTexts = Array.prototype.slice.call(texts || []);
        if (fileUrls.length === 0 && plainTexts.length === 0)
            return false;
        currentTab = "send";
        dropDismissNonce += 1;
        if (fileUrls.length)
            addUrlsToSelection(fileUrls);
        for (var i = 0; i < plainTexts.length; ++i)
            addTextToSelection(plainTexts[i]);
        return true;
    }
    function shutdown() { record("shutdown", []); }

    // ---- preferences ---------------------------------------------------------
    function saveSettings(record_) { record("saveSettings", [record_]); }
    function saveHistory(list) { record("saveHistory", [list]); }

    // ---- file helpers ----------------------------------------------------------
    function openFileOrReveal(path) { record("openFileOrReveal", [path]); }
    function revealInFileManager(path) { record("revealInFileManager", [path]); }
    function copyText(text) {
        record("copyText", [text]);
        showToast(strings.copied);
    }
    function generateFriendlyAlias() {
        record("generateFriendlyAlias", []);
        return nextFriendlyAlias;
    }

    // ---- texts -------------------------------------------------------------------
    // Single pass over %@, %d and positional %1$@ / %2$d placeholders, like the real store.
    function format(pattern, args) {
        var next = 0;
        return String(pattern).replace(/%(?:(\d+)\$)?([@d%])/g, function (match, position, kind) {
            if (kind === "%")
                return "%";
            var index = position ? parseInt(position, 10) - 1 : next++;
            if (index >= args.length)
                return match;
            var value = args[index];
            return kind === "d" ? String(Math.trunc(Number(value))) : String(value);
        });
    }
    function languageSelectionLabel(language) {
        var names = { en: "English", vi: "Tiếng Việt", zh: "中文 (简体)", ja: "日本語", ko: "한국어",
                      fr: "Français", de: "Deutsch", es: "Español" };
        return language === "system" ? strings.languageSystem + " (English)" : names[language];
    }

    function englishStrings() {
        return {
            tabReceive: "Receive",
            tabSend: "Send",
            tabSettings: "Settings",
            sidebarTagline: "Send & Receive Files",
            online: "Online",
            offline: "Offline",
            receiveHint: "Open Zelvo on another device, or click Receive from Web to upload via browser.",
            quickSave: "Quick Save",
            quickSaveOff: "Off",
            quickSaveFavorites: "Favorites",
            quickSaveOn: "On",
            receiveFromWeb: "Receive from Web",
            receiveFromWebSub: "Upload via browser",
            sendViaWeb: "Send via Web",
            sendViaWebSub: "Share via browser",
            receiveHistory: "History",
            localAddresses: "Local IP addresses",
            selectionTitle: "1. Choose what to send",
            selectionAddedTitle: "Ready to send",
            pickFiles: "Files",
            pickMedia: "Photos",
            pickFolder: "Folder",
            pickText: "Text",
            pickApps: "Apps",
            oneItemLabel: "1 item",
            itemsCountFormat: "%d items",
            clear: "Clear",
            viewAll: "Manage",
            nearbyDevices: "2. Nearby Devices",
            tapDeviceHint: "Click a device below to start sending",
            scan: "Scan",
            scanning: "Scanning…",
            manualConnect: "Address",
            noDevicesFound: "No nearby devices found yet",
            scanHint: "Make sure both devices are on the same Wi-Fi, or click Address to connect by IP or #code.",
            sendModeSingle: "Clear after send",
            sendModeMultiple: "Keep selection",
            dropHint: "Drop files, folders, or text here",
            settingsTitle: "Settings",
            sectionGeneral: "General",
            sectionReceive: "Receive",
            sectionNetwork: "Network",
            sectionAbout: "About Dravik",
            theme: "Theme",
            themeSystem: "System",
            themeLight: "Light",
            themeDark: "Dark",
            liquidGlass: "Liquid Glass",
            liquidGlassSub: "Translucent glass surfaces and controls",
            animations: "Animations",
            language: "Language",
            languageSystem: "System default",
            deviceAlias: "Device name",
            randomize: "Random",
            saveFolder: "Save folder",
            defaultDownloadsFolder: "Downloads/Zelvo",
            resetDefault: "Reset",
            chooseFolder: "Choose",
            requirePin: "Receive PIN",
            pinPlaceholder: "Optional PIN",
            serverPort: "Port",
            portRangeHint: "1024 – 65535 (default: 3333)",
            encryptionHttps: "HTTPS Encryption (TLS)",
            encryptionHttpsSub: "Off by default so browsers can open http:// directly",
            verifyChecksums: "Verify SHA-256 checksums",
            multicastGroup: "Multicast group",
            aboutDesc: "Zelvo is a fast, private local file-sharing app developed by Dravik.",
            supportDravik: "Support",
            checkForUpdates: "Check for updates",
            versionFormat: "Version %@",
            incomingTitle: "Incoming transfer",
            wantsToSendFormat: "%@ wants to send %d item(s)",
            accept: "Accept",
            decline: "Decline",
            sendingToFormat: "Sending to %@",
            receivingFromFormat: "Receiving from %@",
            waitingResponse: "Waiting for recipient…",
            transferFinished: "Transfer complete",
            transferCancelled: "Transfer cancelled",
            transferDeclined: "Request declined",
            transferErrors: "Completed with errors",
            cancel: "Cancel",
            done: "Done",
            openFile: "Open",
            revealFinder: "Finder",
            copyText: "Copy",
            copied: "Copied to clipboard",
            webReceiveTitle: "Receive from Web",
            webReceiveSub: "Upload files from any web browser",
            webSendTitle: "Send via Web",
            webSendSub: "Download shared files in any web browser",
            webShareOff: "Off",
            webShareOffSub: "Disabled",
            webShareSend: "Send",
            webShareSendSub: "Share files",
            webShareReceive: "Receive",
            webShareReceiveSub: "Upload from web",
            webSharePickFilesBtn: "Select Files to Share",
            webShareAddMoreBtn: "Change / Add Files",
            webShareBrowserHint: "Open this link in any browser on the same Wi-Fi:",
            webShareReceiveHint: "Anyone on the same Wi-Fi can open this link to upload files to your Mac.",
            webSharePinOptional: "Web PIN (optional)",
            manualConnectHint: "IP, IP:port, or #lastOctet (e.g. #135)",
            connect: "Connect",
            enterMessageTitle: "Share text",
            enterMessageHint: "Type or paste text / URL…",
            add: "Add",
            enterPinTitle: "PIN required",
            invalidPinRetry: "Incorrect PIN. Try again.",
            send: "Send",
            historyEmpty: "No received files yet",
            clearAll: "Clear all",
            selectAppsTitle: "Select Apps",
            searchAppsHint: "Search installed apps…",
            close: "Close",
            save: "Save",
            multicastBlockedHint: "Multicast may be restricted on this Wi-Fi. Click Scan or enter IP manually."
        };
    }
}
