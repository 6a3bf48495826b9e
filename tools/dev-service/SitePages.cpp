/*
 * Builds the site's HTML as strings: one page that holds the shop, a section for each product, the
 * account and a login form, and a second page that answers that form. The main page carries its
 * sections together, and its script shows one of them by the URL fragment, so moving between them
 * needs no new request. Both pages share one style block. Product, account and user code text goes
 * through htmlEscape before it joins the markup.
 */
#include "tools/dev-service/SitePages.h"

namespace devservice
{
namespace
{
// Sections are hidden unless they have the class "shown", a name that the script in sitePage and
// the markup of confirmationPage both rely on. The upper-case rule for inputs changes only how the
// code looks; the form posts the value in the case it was given.
const char* const style = R"(<style>
body { font-family: sans-serif; background: #15161a; color: #e8e8ea; margin: 0; }
header { padding: 18px 32px; background: #1d1f25; font-weight: bold; letter-spacing: 0.08em; }
main { padding: 24px 32px; max-width: 760px; }
section { display: none; }
section.shown { display: block; }
.card { background: #22252c; border-radius: 10px; padding: 16px 20px; margin: 10px 0; }
.code { font-size: 32px; letter-spacing: 0.12em; font-family: monospace; }
button { font-size: 18px; padding: 10px 28px; border: 0; border-radius: 8px; background: #d9a441; color: #15161a; cursor: pointer; }
input { font-size: 20px; padding: 8px; font-family: monospace; text-transform: uppercase; }
a { color: #d9a441; }
</style>)";
} // namespace

// Reads the input once and writes to a new string, so the ampersand of an entity just written is
// not escaped again. Text that is already escaped does get escaped a second time, so call this
// once for each value.
std::string htmlEscape (const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            // Bytes of multi-byte UTF-8 characters pass through here unchanged, which fits the
            // charset both pages declare.
            default:
                out += c;
        }
    }
    return out;
}

std::string sitePage (const std::vector<Product>& products, const Account& account)
{
    std::string shop, pages;
    for (auto& p : products)
    {
        // The link's fragment and the section's id below must stay the same string: a product "x"
        // gives the link "#p-x" and the section "p-x".
        shop += "<div class=\"card\"><a href=\"#p-" + htmlEscape (p.id) + "\">" + htmlEscape (p.name) + "</a> "
                + htmlEscape (p.version) + "</div>\n";
        pages += "<section id=\"p-" + htmlEscape (p.id) + "\"><h1>" + htmlEscape (p.name) + "</h1><div class=\"card\">Version "
                 + htmlEscape (p.version) + "</div><a href=\"#\">All products</a></section>\n";
    }
    // Lists the ids as the account holds them, without looking them up in the products, so an id
    // that has no section is listed too.
    std::string owned;
    for (auto& id : account.products)
        owned += "<li>" + htmlEscape (id) + "</li>";

    // The script calls show() once itself, since the browser sends no hashchange for the fragment
    // a page is opened with. "login-" has six characters, so substring(6) leaves the code:
    // "login-AB%2D1" fills the field with "AB-1", and a malformed percent sequence is kept as it
    // came. A fragment that matches nothing here falls back to the shop.
    return std::string ("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>OSKEL AUDIO</title>") + style
           + "</head><body><header>OSKEL AUDIO</header><main>\n"
             "<section id=\"shop\"><h1>Plug-ins</h1>\n"
           + shop + "</section>\n" + pages
           + "<section id=\"account\"><h1>Your account</h1><div class=\"card\">" + htmlEscape (account.email)
           + "<ul>" + owned + "</ul></div></section>\n"
                              "<section id=\"login\"><h1>Log in to Ruzaviz</h1>"
                              "<form method=\"post\" action=\"/login/confirm\" class=\"card\">"
                              "<p>Check that this code is the one Ruzaviz shows, then confirm.</p>"
                              "<p><input id=\"userCode\" name=\"userCode\" autocomplete=\"off\" size=\"12\"></p>"
                              "<p><button id=\"confirm\" type=\"submit\">Confirm</button></p></form></section>\n"
                              "</main><script>\n"
                              "function show() {\n"
                              "  var h = location.hash.substring(1), id = 'shop';\n"
                              "  if (h.indexOf('login-') === 0) {\n"
                              "    id = 'login';\n"
                              "    var code = h.substring(6);\n"
                              "    try { code = decodeURIComponent(code); } catch (e) {}\n"
                              "    document.getElementById('userCode').value = code;\n"
                              "  } else if (h === 'account' || (h.indexOf('p-') === 0 && document.getElementById(h))) {\n"
                              "    id = h;\n"
                              "  }\n"
                              "  var all = document.getElementsByTagName('section');\n"
                              "  for (var i = 0; i < all.length; ++i) all[i].className = all[i].id === id ? 'shown' : '';\n"
                              "}\n"
                              "window.addEventListener('hashchange', show);\n"
                              "show();\n"
                              "</script></body></html>\n";
}

std::string confirmationPage (bool confirmed, const std::string& userCode)
{
    std::string text = confirmed ? "<h1>You're logged in</h1><div class=\"card\">The code <span class=\"code\">"
                                       + htmlEscape (userCode) + "</span> is confirmed. You can go back to Ruzaviz.</div>"
                                 : "<h1>That code didn't work</h1><div class=\"card\">The code <span class=\"code\">"
                                       + htmlEscape (userCode) + "</span> is unknown. Start the login again in Ruzaviz.</div>";
    // This page has no script, so the section gets its "shown" class right in the markup; without
    // it the page would stay blank below the header.
    return std::string ("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>OSKEL AUDIO</title>") + style
           + "</head><body><header>OSKEL AUDIO</header><main><section class=\"shown\">" + text
           + "</section></main></body></html>\n";
}
} // namespace devservice
