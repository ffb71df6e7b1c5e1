// Boost.URL is used header-only in the Windows edition: its sources compile here, once.
#include <boost/url/src.hpp>
