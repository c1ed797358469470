#include "app/app.hpp"

#include "net/client.hpp"
// #include "codec/form.hpp" is a comment, not an include
