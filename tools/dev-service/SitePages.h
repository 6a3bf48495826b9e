#pragma once

#include <string>
#include <vector>

#include "tools/dev-service/DevService.h"

namespace devservice
{
/** The web site's one page. The fragment picks what it shows: nothing for the shop,
    "#p-<id>" for a product, "#account" for the account, "#login-<user code>" for the
    login confirmation, whose button posts the code to "/login/confirm". */
std::string sitePage (const std::vector<Product>& products, const Account& account);

/** The answer to the confirmation form. */
std::string confirmationPage (bool confirmed, const std::string& userCode);

/** Escapes text for HTML element content and attribute values. */
std::string htmlEscape (const std::string& text);
} // namespace devservice
