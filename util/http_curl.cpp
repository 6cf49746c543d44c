// PENDING: replaced by the HTTP client work.
#include "util/http.hpp"
namespace util {
HttpClient curlHttpClient()
{
  return [](const HttpRequest&) -> Result<HttpResponse> { return fail("not built yet"); };
}
} // namespace util
