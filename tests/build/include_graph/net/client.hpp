#pragma once
#include <string>

#include "app/app.hpp"
#include "codec/form.hpp"
#include "net/url.hpp"
