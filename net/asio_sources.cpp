// Asio's compiled part, once for the whole program: every other file includes only its
// declarations (BOOST_ASIO_SEPARATE_COMPILATION, set for every user of the Boost headers).
#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/impl/src.hpp>
