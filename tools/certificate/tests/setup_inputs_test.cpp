// The Windows installer's inputs: its command line and the configuration.txt
// an installation leaves behind.
#include <gtest/gtest.h>

#include "configuration_update.hpp"
#include "setup_command.hpp"

namespace {

using namespace certificate;

using Maybe = std::optional<std::string>;

// Flattens the three-way result into one string ("keep", "write " plus the new text, or "refuse"),
// so each case compares with a single EXPECT_EQ.
std::string outcome(const ConfigurationUpdate& update) {
  if (std::holds_alternative<KeepConfiguration>(update)) return "keep";
  if (auto* write = std::get_if<WriteConfiguration>(&update)) return "write " + write->text;
  return "refuse";
}

TEST(ConfigurationUpdate, GivenValuesReplaceAndOthersKeepTheFiles) {
  struct Case {
    Maybe existing;
    Maybe host;
    Maybe port;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "write 127.0.0.1 8443\n"},
      {std::nullopt, std::nullopt, "9000", "write 127.0.0.1 9000\n"},
      {std::nullopt, "::", std::nullopt, "write :: 8443\n"},
      {std::nullopt, "[::1]", "443", "write [::1] 443\n"},
      // An upgrade that names nothing leaves the administrator's file alone.
      {"0.0.0.0   9100 # edited\n", std::nullopt, std::nullopt, "keep"},
      {"0.0.0.0 9100\n", std::nullopt, "9000", "write 0.0.0.0 9000\n"},
      {"0.0.0.0 9100\n", "localhost", std::nullopt, "write localhost 9100\n"},
      {"0.0.0.0 9100\n", "localhost", "1", "write localhost 1\n"},
      {"\t10.0.0.1\r\n65535\r\n", std::nullopt, "8000", "write 10.0.0.1 8000\n"},
      // A file missing its fields gets the defaults for them.
      {"", std::nullopt, "9000", "write 127.0.0.1 9000\n"},
      {"10.0.0.1\n", std::nullopt, "9000", "write 10.0.0.1 9000\n"},
      {"10.0.0.1\n", "localhost", std::nullopt, "write localhost 8443\n"},
  };
  for (const Case& c : cases) {
    // The trace lists the three inputs, with a marker for each one that is absent.
    SCOPED_TRACE(c.existing.value_or("(no file)") + " | " + c.host.value_or("-") + " | " +
                 c.port.value_or("-"));
    // The existing text is passed in as it is, and {c.host, c.port} forms the requested choice.
    EXPECT_EQ(outcome(update_configuration(c.existing, {c.host, c.port})), c.expected);
  }
}

TEST(ConfigurationUpdate, BadValuesAreRefusedWithTheReason) {
  struct Case {
    Maybe host;
    Maybe port;
    std::string reason_holds;
  };
  // Signs, letters, inner blanks and a value too large for any integer all draw the range message.
  // A host holding any white space, the no-break space included, draws the white-space message. A
  // port that is not a number is quoted back.
  const Case cases[] = {
      {std::nullopt, "0", "1 to 65535"},
      {std::nullopt, "65536", "1 to 65535"},
      {std::nullopt, "100000", "1 to 65535"},
      {std::nullopt, "-1", "1 to 65535"},
      {std::nullopt, "+80", "1 to 65535"},
      {std::nullopt, "80a", "1 to 65535"},
      {std::nullopt, "8 443", "1 to 65535"},
      {std::nullopt, "99999999999999999999", "1 to 65535"},
      {"127.0.0.1 8443", std::nullopt, "white space"},
      {"local host", "8443", "white space"},
      {"host\t", std::nullopt, "white space"},
      {"a\xc2\xa0"
       "b",
       std::nullopt, "white space"},  // NO-BREAK SPACE splits fields too
      {"localhost", "eighty", "\"eighty\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("-") + " | " + c.port.value_or("-"));
    // Each bad value is tried both with and without an existing file, so the refusal cannot depend
    // on the file.
    for (const Maybe& existing : {Maybe(), Maybe("127.0.0.1 8443\n")}) {
      auto update = update_configuration(existing, {c.host, c.port});
      // On failure the outcome string shows what came back instead.
      ASSERT_TRUE(std::holds_alternative<RefusedConfiguration>(update)) << outcome(update);
      EXPECT_NE(std::get<RefusedConfiguration>(update).reason.find(c.reason_holds),
                std::string::npos)
          << std::get<RefusedConfiguration>(update).reason;
    }
  }
}

// Turns a parsed command into text. A check is shown as "check " followed by its values, described
// by this same function.
std::string describe(const SetupCommand& command) {
  if (std::holds_alternative<UninstallCommand>(command)) return "uninstall";
  if (auto* error = std::get_if<UsageError>(&command)) return "usage: " + error->reason;
  if (auto* check = std::get_if<CheckCommand>(&command)) return "check " + describe(check->values);
  const auto& install = std::get<InstallCommand>(command);
  std::string described = "install host=" + install.choice.host.value_or("-") +
                          " port=" + install.choice.port.value_or("-");
  // Sites appear only when the option carried text; an empty --allowed-sites= gives none.
  if (install.allowed_sites) described += " sites=" + *install.allowed_sites;
  return described;
}

TEST(SetupCommand, ReadsTheInstallersCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Options take only the --name=value form. An empty value counts as not given, anything after
  // the first '=' belongs to the value, names are case-sensitive, and a repeat is refused even
  // when the first value was empty.
  const Case cases[] = {
      {{"install", "--port=8443", "--host=127.0.0.1"}, "install host=127.0.0.1 port=8443"},
      {{"install", "--host=::", "--port=9000"}, "install host=:: port=9000"},
      {{"install", "--port=", "--host="}, "install host=- port=-"},
      {{"install", "--port=9000"}, "install host=- port=9000"},
      {{"install"}, "install host=- port=-"},
      {{"install", "--host=a=b"}, "install host=a=b port=-"},
      {{"uninstall"}, "uninstall"},
      {{}, "usage: no command given"},
      {{"remove"}, "usage: unknown command \"remove\""},
      {{"uninstall", "--port=1"}, "usage: uninstall takes no options"},
      {{"install", "--port"}, "usage: unknown option \"--port\""},
      {{"install", "--Port=1"}, "usage: unknown option \"--Port=1\""},
      {{"install", "9000"}, "usage: unknown option \"9000\""},
      {{"install", "--port=1", "--port=2"}, "usage: --port given twice"},
      {{"install", "--host=", "--host=x"}, "usage: --host given twice"},
      // The installer passes its ALLOWED_SITES property as one argument, blanks and all.
      {{"install", "--port=", "--host=", "--allowed-sites=https://a.example https://b.example"},
       "install host=- port=- sites=https://a.example https://b.example"},
      {{"install", "--allowed-sites="}, "install host=- port=-"},
      {{"install", "--allowed-sites=x", "--allowed-sites="}, "usage: --allowed-sites given twice"},
      {{"check", "--port=1", "--host=", "--allowed-sites=https://a.example"},
       "check install host=- port=1 sites=https://a.example"},
      {{"check", "--port"}, "usage: unknown option \"--port\""},
  };
  for (const Case& c : cases) {
    std::string line;
    // The trailing blanks are only for the trace text.
    for (const auto& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(describe(parse_setup_command(c.arguments)), c.expected);
  }
}

}  // namespace
