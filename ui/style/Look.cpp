#include "ui/style/Look.h"

Look::Look() = default;
Look::~Look() = default;
