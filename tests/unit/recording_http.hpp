#pragma once

#include "util/http.hpp"

#include <deque>
#include <memory>
#include <vector>

namespace testing_http {

// A dumb HTTP client for unit tests: it records every request and answers with the next
// scripted result, or with the error "no scripted answer" when the script has run out.
struct RecordingHttp {
  std::shared_ptr<std::vector<util::HttpRequest>> requests =
      std::make_shared<std::vector<util::HttpRequest>>();
  std::shared_ptr<std::deque<util::Result<util::HttpResponse>>> answers =
      std::make_shared<std::deque<util::Result<util::HttpResponse>>>();

  void answer(long status, std::string body = {})
  {
    answers->push_back(util::HttpResponse{status, std::move(body), std::nullopt});
  }

  util::HttpClient client() const
  {
    return [requests = requests, answers = answers](
               const util::HttpRequest& request) -> util::Result<util::HttpResponse> {
      requests->push_back(request);
      if (answers->empty()) {
        return util::fail("no scripted answer");
      }
      auto next = answers->front();
      answers->pop_front();
      return next;
    };
  }
};

} // namespace testing_http
