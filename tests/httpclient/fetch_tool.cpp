// A tiny HTTP client run as a program of the platform under test: the helper serves only its own
// user's programs, and under Wine a Linux program (curl) is nobody Wine knows.
//   dokel_fetch GET <url>
//   dokel_fetch POST <url> <body file> <content type>
// Writes the answer's body to standard output; exits 0 for a 2xx answer, 22 for another status
// (as curl -f), 1 when the exchange failed.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "httpclient/http_client.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: dokel_fetch GET <url> | POST <url> <body file> <content type>\n");
    return 2;
  }
  dokel::httpclient::Request request;
  request.method = argv[1];
  request.url = argv[2];
  request.noProxy = true;
  request.timeout = std::chrono::seconds(30);
  if (argc == 5) {
    std::ifstream in(argv[3], std::ios::binary);
    request.body.assign(std::istreambuf_iterator<char>(in), {});
    request.headers = {std::string("Content-Type: ") + argv[4]};
  }
  auto answer = dokel::httpclient::perform(request);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().text().c_str());
    return 1;
  }
  std::fwrite(answer->body.data(), 1, answer->body.size(), stdout);
  return answer->status >= 200 && answer->status < 300 ? 0 : 22;
}
