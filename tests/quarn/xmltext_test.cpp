// The escaping of description text in the XML of the VTK result files: a
// table of hand-written cases, and names read back by Python's XML parser
// exactly as the description gave them.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnrun.h"
#include "xmltext.h"

namespace {

using quarn::command::xmlescaped;

TEST(XmlText, EscapesWhatAnAttributeCannotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Temperature Homologous", "Temperature Homologous"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {std::string("bell\x07" "delete\x7f"), "bell&#xFFFD;delete&#xFFFD;"},
        {"Eisdicke \xc3\xa4", "Eisdicke \xc3\xa4"},  // UTF-8 stands as it is
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(xmlescaped(text), escaped) << text;
}

TEST(XmlText, ParserReadsTheNamesBack) {
    const std::string dir = quarntest::freshfolder("xmltext");
    const std::vector<std::string> names = {"a&b", "<FreeSurf>", "say \"ice\"", "it's", "two\nlines", "tab\there"};
    std::string xml = "<names>";
    for (const std::string& n : names) xml += "<n v=\"" + xmlescaped(n) + "\"/>";
    xml += "</names>\n";
    quarntest::writefile(dir + "/names.xml", xml);
    const std::string command = "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E\n"
                                "for n in E.parse(sys.argv[1]).getroot(): print(repr(n.get(\"v\")))' " +
                                dir + "/names.xml > " + dir + "/names.out";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(quarntest::readfile(dir + "/names.out"),
              "'a&b'\n'<FreeSurf>'\n'say \"ice\"'\n\"it's\"\n'two\\nlines'\n'tab\\there'\n");
}

}  // namespace
