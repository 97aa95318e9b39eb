#include <trevalin/http/server/common/pin.hpp>

namespace trevalin::http::server::common::pin {

std::optional<AppError> check_pin(const std::optional<std::string>& pin,
                                  Guarded<PinFailures>& failures, const query::QueryMap& query,
                                  const boost::asio::ip::address& ip) {
  if (!pin) return std::nullopt;
  auto list = failures.lock();
  const std::uint32_t* recorded = list->get(ip);
  const std::uint32_t count = recorded == nullptr ? 0 : *recorded;
  if (count > kAllowedFailures) return AppError::message(429, "Too many requests");
  const auto given = query.find("pin");
  if (given == query.end()) return AppError::message(401, "PIN required");
  if (given->second == *pin) {
    list->erase(ip);
    return std::nullopt;
  }
  list->put(ip, count + 1);
  return AppError::message(401, "Invalid PIN");
}

}  // namespace trevalin::http::server::common::pin
