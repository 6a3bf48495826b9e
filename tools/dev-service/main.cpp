/*
 * Turns the command line into options, an account, products and a manifest, hands them to a
 * DevService and runs it until SIGINT or SIGTERM. Options are read from left to right, so a later
 * one replaces an earlier one. The signals must be blocked before the service starts, and its data
 * is set before that too. Exit status 2 means wrong usage, 1 a key or port that failed.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/dev-service/DevService.h"

namespace
{
void usage()
{
    std::puts ("usage: oskel-dev-service [--port N] [--key TEXT] [--auto-confirm] [--email ADDRESS]\n"
               "                         [--owns ID,ID,...] [--package-size BYTES] [--update-version V]\n"
               "                         [--setup-size BYTES] [--setup-program FILE]\n"
               "                         [--headers-first NAME,NAME,...] [--ranges] [--update-key PEM-FILE]\n"
               "Serves the stand-in web service and web site on 127.0.0.1 until interrupted.\n"
               "Point OSKEL_API and OSKEL_SITE at the address it prints. The manifest is signed\n"
               "with the development key unless --update-key names another private key.");
}
// The added comma closes the last part like the others, and empty parts are dropped: "a,,b" gives
// "a" and "b", and empty text gives no parts.
std::vector<std::string> splitAtCommas (const std::string& text)
{
    std::vector<std::string> parts;
    auto list = text + ",";
    for (size_t start = 0, comma; (comma = list.find (',', start)) != std::string::npos; start = comma + 1)
        if (comma > start)
            parts.push_back (list.substr (start, comma - start));
    return parts;
}
} // namespace

int main (int argc, char** argv)
{
    devservice::Options options;
    devservice::Account account;
    auto products = devservice::defaultProducts();
    devservice::Manifest manifest;
    int port = 0;

    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Moves i past the value so that the loop does not read it as an option; a missing value
        // prints the usage and exits with 2.
        auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                usage();
                std::exit (2);
            }
            return argv[++i];
        };
        if (a == "--port")
            port = std::atoi (next().c_str());
        else if (a == "--key")
            options.signingKey = next();
        else if (a == "--update-key")
        {
            auto file = next();
            std::ifstream in (file, std::ios::binary);
            options.updateSigningKey.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
            // A file that could not be opened leaves the stream failed but not at its end. It is
            // then treated like an empty file, and the start stops instead of going on without the
            // requested key.
            if (! in.good() && ! in.eof())
                options.updateSigningKey.clear();
            if (options.updateSigningKey.empty())
            {
                std::fprintf (stderr, "oskel-dev-service: cannot read the key %s\n", file.c_str());
                return 1;
            }
        }
        else if (a == "--auto-confirm")
            options.autoConfirm = true;
        else if (a == "--ranges")
            options.ranges = true;
        else if (a == "--email")
            account.email = next();
        else if (a == "--owns")
            account.products = splitAtCommas (next());
        else if (a == "--headers-first")
            options.headerOrder = splitAtCommas (next());
        else if (a == "--package-size")
        {
            auto size = std::atoll (next().c_str());
            for (auto& p : products)
                p.packageSize = size;
        }
        else if (a == "--update-version")
            manifest.version = next();
        else if (a == "--setup-size")
            manifest.programSize = std::atoll (next().c_str());
        else if (a == "--setup-program")
        {
            // Served under its own name, so a download lands as the file a release puts up.
            manifest.programFile = next();
            // "out/setup.exe" is served as "setup.exe"; a name without a slash is kept whole.
            auto slash = manifest.programFile.find_last_of ('/');
            manifest.setupFileName = slash == std::string::npos ? manifest.programFile : manifest.programFile.substr (slash + 1);
        }
        else
        {
            usage();
            // Asking for help is a success; an unknown option is an error.
            return a == "--help" ? 0 : 2;
        }
    }

    // Signals are taken by sigwait below; the server's threads inherit the blocked mask.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    devservice::DevService service (options);
    service.setProducts (products);
    service.setAccount (account);
    service.setManifest (manifest);
    // A start that returns 0 has failed, so nothing is listening yet and there is nothing to stop.
    if (service.start (port) == 0)
    {
        std::fprintf (stderr, "oskel-dev-service: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf ("oskel-dev-service listening on %s\n", service.baseUrl().c_str());
    // Output to a pipe is buffered, so without the flush a script waiting for the address would
    // not see it while the service runs.
    std::fflush (stdout);

    int received = 0;
    // The main thread sleeps here until one of the two signals arrives, then stops the service in
    // the ordinary way.
    sigwait (&signals, &received);
    service.stop();
    return 0;
}
