#include "FixtureServer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zelvo::test {
namespace {

constexpr qint64 kChunk = 1024 * 1024;
constexpr qint64 kHighWater = 4 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

QByteArray bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Writes the rest of a streamed body while the socket drains.
struct Stream : QObject {
  qint64 sent = 0;
  qint64 size = 0;
  std::unique_ptr<QFile> file;
};

}  // namespace

TestCertificate TestCertificate::make() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zelvo test site"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());

  BIO* certBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  TestCertificate made{QSslCertificate(bioText(certBio), QSsl::Pem),
                       QSslKey(bioText(keyBio), QSsl::Ec, QSsl::Pem)};
  BIO_free(certBio);
  BIO_free(keyBio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

FixtureServer::FixtureServer(bool tls, QObject* parent) : QObject(parent), tls_(tls) {
  if (tls) {
    certificate_ = TestCertificate::make();
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate_.certificate);
    config.setPrivateKey(certificate_.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fixture listen");
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) serve(socket);
  });
}

FixtureServer::~FixtureServer() = default;

quint16 FixtureServer::port() const {
  return server_->serverPort();
}

QUrl FixtureServer::base() const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                  .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(port()));
}

void FixtureServer::serve(QTcpSocket* socket) {
  auto* buffer = new QByteArray;
  connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
    buffer->append(socket->readAll());
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray head = buffer->left(end);
    buffer->clear();
    socket->disconnect(this);
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QString path = QString::fromUtf8(requestLine.value(1));
    lastUserAgent.clear();
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("user-agent:")) lastUserAgent = line.mid(11).trimmed();
    }
    requests.append(path);
    userAgents.append(lastUserAgent);
    if (shared) shared->append(base().toString() + path.mid(1));

    const auto found = routes_.constFind(path);
    const FixtureResponse response =
        found != routes_.constEnd() ? *found : FixtureResponse{404, "<h1>Not Found</h1>"};
    if (response.hold) return;
    auto* stream = new Stream;
    stream->setParent(socket);
    if (!response.filePath.isEmpty()) {
      stream->file = std::make_unique<QFile>(response.filePath);
      stream->file->open(QIODevice::ReadOnly);
      stream->size = stream->file->size();
    } else {
      stream->size = response.generatedSize >= 0 ? response.generatedSize : response.body.size();
    }
    QByteArray header = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                        reasonPhrase(response.status) + "\r\nConnection: close\r\n";
    if (!response.omitLength)
      header += "Content-Length: " + QByteArray::number(stream->size) + "\r\n";
    socket->write(header + "\r\n");

    const bool generated = response.generatedSize >= 0 || stream->file;
    if (!generated && response.stallAfter < 0) {
      socket->write(response.body);
      socket->disconnectFromHost();
      return;
    }
    const qint64 bodyEnd =
        response.stallAfter >= 0 ? std::min(response.stallAfter, stream->size) : stream->size;
    if (!generated) {
      socket->write(response.body.left(bodyEnd));
      return;
    }
    auto pump = [socket, stream, bodyEnd] {
      while (stream->sent < bodyEnd && socket->bytesToWrite() < kHighWater) {
        const qint64 n = std::min(kChunk, bodyEnd - stream->sent);
        QByteArray chunk;
        if (stream->file) {
          chunk = stream->file->read(n);
        } else {
          // The generated bytes repeat every 251; one pattern block serves
          // every offset.
          static const QByteArray pattern = [] {
            QByteArray bytes(kChunk + 251, Qt::Uninitialized);
            for (qint64 i = 0; i < bytes.size(); ++i) bytes[i] = generatedByte(i);
            return bytes;
          }();
          chunk = QByteArray(pattern.constData() + stream->sent % 251, n);
        }
        if (chunk.isEmpty()) break;
        socket->write(chunk);
        stream->sent += chunk.size();
      }
      if (stream->sent >= stream->size) socket->disconnectFromHost();
    };
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
      connect(ssl, &QSslSocket::encryptedBytesWritten, stream, pump);
    } else {
      connect(socket, &QTcpSocket::bytesWritten, stream, pump);
    }
    pump();
  });
}

quint16 refusingPort() {
  // Bound but never listening: nothing else can take the port meanwhile, and
  // a connection to it is refused.
  static const quint16 port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("refusing port");
    }
    return ntohs(address.sin_port);
  }();
  return port;
}

}  // namespace zelvo::test
