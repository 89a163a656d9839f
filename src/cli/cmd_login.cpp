/*
 * Implements login, logout and whoami. cmdLogin loads the stored config, checks either it or the
 * --api URL, settles the base URL, then picks --token over --password over the browser device
 * flow. Every way ends in a config holding only the base URL and the new token; the token way
 * first proves the token with an account request, the password way refuses an empty token, and the
 * browser way polls for approval through a Waiter while ticking a progress step.
 */
#include "cli/cmd_login.hpp"

#include <cstdio>

#include "api/account.hpp"
#include "api/config.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/browser.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

// Builds a fresh config rather than editing the loaded one, so only BaseURL and Token are saved.
Error store(const std::string& baseURL, const std::string& token) {
  api::config cfg;
  cfg.BaseURL = baseURL;
  cfg.Token = token;
  return api::saveConfig(cfg);
}

// Carries no token; used for the requests made before any login exists.
api::client anonymousClient(const std::string& baseURL) {
  api::config cfg;
  cfg.BaseURL = baseURL;
  return api::newClient(cfg);
}

}  // namespace

Error loginWithToken(const std::string& baseURL, const std::string& token) {
  api::config cfg;
  cfg.BaseURL = baseURL;
  cfg.Token = token;
  // A real request with the new token; a rejected token never replaces the stored login.
  auto email = api::currentAccountEmail(api::newClient(cfg));
  if (!email) return email.error().wrapf("that token was not accepted: " + email.error().message());
  if (Error e = api::saveConfig(cfg)) return e;
  okf("Logged in as %s. Token saved.", *email);
  return Error();
}

Error loginWithPassword(const std::string& baseURL) {
  writeOut(text::formatEscaped("Logging in to %s\n", baseURL));
  auto identifier = prompt("Email or phone: ");
  if (!identifier) return identifier.error();
  auto password = promptSecret("Password: ");
  if (!password) return password.error();

  const api::passwordLoginRequest body{.Identifier = *identifier, .Name = process::hostname(), .Password = *password};
  auto reply = api::passwordLogin(anonymousClient(baseURL), body);
  if (!reply) return reply.error();
  // Storing an empty token would leave the user "logged in" with nothing that works.
  if (reply->Token.empty()) return Error("the API returned no token");
  if (Error e = store(baseURL, reply->Token)) return e;
  okf("Logged in. Token saved.");
  return Error();
}

Error loginWithBrowser(const std::string& baseURL, bool noBrowser) {
  return loginWithBrowser(baseURL, noBrowser, Waiter::real());
}

Error loginWithBrowser(const std::string& baseURL, bool noBrowser, const Waiter& waiter) {
  const api::client c = anonymousClient(baseURL);
  auto started = api::startDeviceLogin(c, {.Name = process::hostname()});
  if (!started) {
    // A 404 from the start request is read as an API without device login.
    if (const auto* ae = started.error().find<api::apiError>(); ae && ae->status == 404)
      return Error("this Zelmor API does not support browser login yet — use `zelmor login --password`");
    return started.error();
  }
  const api::deviceAuthStart& start = *started;
  // Both are needed: the code to poll with and the URL to show; an empty user code is not refused.
  if (start.DeviceCode.empty() || start.VerificationURL.empty())
    return Error("the API returned an incomplete login request");

  writeOut(text::formatEscaped("\n  Confirm this code in your browser:  %s\n\n", start.UserCode));
  writeOut(text::formatEscaped("  %s\n\n", start.VerificationURL));
  if (noBrowser) {
    writeOut("  Open that URL to finish signing in.\n");
  } else if (openBrowser(start.VerificationURL)) {
    writeOut("  Couldn't open a browser automatically — open the URL above.\n");
  }

  // The wait redraws its step at every pause.
  class Approval final : public WaitObserver {
   public:
    explicit Approval(step& s) : s_(s) {}
    void polling() override { s_.tick(); }

   private:
    step& s_;
  };
  // The step is ended as failed or done before any later output, so the progress line is closed
  // first.
  step s = step::startOn(stdout, waiter, "Waiting for approval in the browser");
  Approval approval(s);
  auto token = api::waitForDeviceApproval(c, start, waiter, approval);
  if (!token) {
    s.fail();
    return token.error();
  }
  s.done();
  // Saved only after approval returned a token.
  if (Error e = store(baseURL, *token)) return e;
  okf("Logged in. Token saved.");
  return Error();
}

Error cmdLogin(const std::vector<std::string>& args) {
  std::string apiFlag, tokenFlag;
  bool noBrowser = false, password = false;
  auto flagSet = newFlagSet("login");
  flagSet.stringFlag(&apiFlag, "api", "", "API base URL");
  flagSet.boolFlag(&noBrowser, "no-browser", false, "print the login URL instead of opening a browser");
  flagSet.boolFlag(&password, "password", false, "log in with email/phone + password instead of the browser");
  flagSet.stringFlag(&tokenFlag, "token", "", "save an existing CLI token instead of logging in interactively");
  if (Error e = flagSet.parse(args)) return e;

  // Loaded so that the stored base URL applies when --api is absent.
  api::config cfg = api::loadConfig();
  // Refused before any request: a control character would put a header of its own in it.
  if (Error e = apiFlag.empty() ? api::checkLoadedConfig(false) : api::checkCredential(apiFlag, "the --api URL"))
    return e;
  // Trailing slashes are trimmed so a URL typed with a final "/" is stored without it.
  if (!apiFlag.empty()) cfg.BaseURL = text::trimTrailingSlashes(apiFlag);
  const std::string baseURL = cfg.baseURLOrDefault();

  // The token is trimmed; a blank --token counts as absent and falls through to --password or the
  // browser.
  if (const std::string token = text::trimSpace(tokenFlag); !token.empty()) {
    if (Error e = api::checkCredential(token, "the token")) return e;
    return loginWithToken(baseURL, token);
  }
  if (password) return loginWithPassword(baseURL);
  return loginWithBrowser(baseURL, noBrowser);
}

Error cmdLogout(const std::vector<std::string>&) {
  if (Error e = api::clearConfig()) return e;
  okf("Logged out.");
  return Error();
}

Error cmdWhoami(const std::vector<std::string>&) {
  auto c = loggedInClient();
  if (!c) return c.error();
  auto email = api::currentAccountEmail(*c);
  if (!email) return email.error();
  writeOut(text::formatEscaped("email: %s\n", *email));
  return Error();
}

}  // namespace zelmor::cli
