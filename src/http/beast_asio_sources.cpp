// The one translation unit that compiles Beast's and Asio's out-of-line code; every other source
// of the server uses their headers with separate compilation.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
