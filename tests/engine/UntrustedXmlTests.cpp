/*
 * These tests check untrustedxml::parse and untrustedxml::readDecimalNumber. Hostile, malformed or
 * oversized text must give null. Well-formed text must give the tree JUCE itself would read. The
 * Limits a caller sets must be applied instead of the defaults. Elements are written on one line
 * without a header so whole trees compare as plain strings. JUCE's parser then re-reads that
 * string and must agree with the tree.
 */
#include "UntrustedXml.h"

#include <gtest/gtest.h>

namespace
{
    // With no Limits given, the defaults apply: 16 levels, 64 attributes, 4096 elements and 64 KiB
    // pass, and one more of any of these is refused.
    std::unique_ptr<juce::XmlElement> parseText (const std::string& text, const untrustedxml::Limits& limits = {})
    {
        return untrustedxml::parse (text.data(), text.size(), limits);
    }

    // A count of zero or less gives the empty string.
    std::string repeated (const std::string& piece, int times)
    {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += piece;
        return result;
    }

    // For example, nestedText (3) is "<a><a><a></a></a></a>", which is three elements, three
    // levels deep.
    std::string nestedText (int depth)
    {
        return repeated ("<a>", depth) + repeated ("</a>", depth);
    }

    juce::String written (const juce::XmlElement& element)
    {
        return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
}

TEST (UntrustedXml, RefusesHostileAndMalformedText)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    // Each text here must give null, whatever the reason it is refused.
    const Case cases[] {
        { "empty", "" },
        { "not XML", "this is not xml" },
        { "unclosed", "<a><b></a>" },
        { "two roots", "<a/><b/>" },
        { "closing tags in text and a value, nested deeply",
          "<a x=\"/>\">/>" + nestedText (20) + "/></a>" },
        { "\"/>\" repeated after deep nesting", "<PROPERTIES>" + repeated ("<a>/>", 30000) },
        { "processing instruction inside the root", "<PROPERTIES><?x?>y</PROPERTIES>" },
        { "processing instruction before the root", "<?x y?><a/>" },
        { "declaration not at the start", " <?xml version=\"1.0\"?><a/>" },
        { "unterminated character reference", "<Quillo>&#x" },
        { "character reference to NUL", "<a>&#0;</a>" },
        { "stray quote in a start tag", "<a \"><b/></a>" },
        { "duplicated attribute", "<PARAM id=\"rate\" value=\"nan\" value=\"nan\"/>" },
        { "document type", "<!DOCTYPE a><a/>" },
        { "entity expansion", "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>" },
        { "external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/passwd\">]><a>&x;</a>" },
        { "undeclared entity", "<a>&nbsp;</a>" },
        { "bad UTF-8 in text", "<a>\xc3</a>" },
        { "overlong UTF-8", "<a>\xc0\xaf</a>" },
        { "UTF-16 surrogate", "<a>\xed\xa0\x80</a>" },
        { "bad UTF-8 after <?", "<?\xf0\x9f\xff>" },
        { "another declared encoding is still read as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>" },
        { "NUL byte", std::string ("<a>\0</a>", 8) },
        { "17 levels deep", nestedText (17) },
        { "65 attributes", "<a" + [] { std::string s; for (int i = 0; i < 65; ++i) s += " a" + std::to_string (i) + "=\"\""; return s; }() + "/>" },
        { "4097 elements", "<a>" + repeated ("<b/>", 4096) + "</a>" },
        { "4097 elements counting text", "<a>" + repeated ("<b/>t", 2048) + "</a>" },
        { "over 64 KiB", "<a>" + std::string (64 * 1024, 'x') + "</a>" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseText (c.text), nullptr) << c.what;

    // A null pointer with a nonzero size is also refused rather than read.
    EXPECT_EQ (untrustedxml::parse (nullptr, 10, {}), nullptr);
}

TEST (UntrustedXml, ReadsWhatJuceWouldReadFromWellFormedText)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* expected;
    };
    // A null expected string skips the text comparison for the large inputs, which only need to
    // parse and survive the round trip.
    const Case cases[] {
        { "attributes and children in order", "<a x=\"1\" y='2'><b/><c z=\"3\"/></a>", "<a x=\"1\" y=\"2\"><b/><c z=\"3\"/></a>" },
        { "declaration at the start", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", "<a/>" },
        { "the five entities and character references",
          "<a v=\"&lt;&gt;&amp;&quot;&apos;&#x41;&#66;\">&lt;&#xe9;&#233;</a>", "<a v=\"&lt;&gt;&amp;&quot;'AB\">&lt;&#233;&#233;</a>" },
        { "white space alone is dropped, other text kept whole", "<a>\n  <b/> x <!-- c --> y<c/></a>", "<a><b/> x  y<c/></a>" },
        { "CDATA is text", "<a><![CDATA[<b/>]]></a>", "<a>&lt;b/&gt;</a>" },
        { "base64: is a plain attribute name", "<a base64:value=\"1000.x\"/>", "<a base64:value=\"1000.x\"/>" },
        { "16 levels deep", nestedText (16), nullptr },
        { "64 attributes", "<a" + [] { std::string s; for (int i = 0; i < 64; ++i) s += " a" + std::to_string (i) + "=\"\""; return s; }() + "/>", nullptr },
        { "4096 elements", "<a>" + repeated ("<b/>", 4095) + "</a>", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto root = parseText (c.text);
        ASSERT_NE (root, nullptr) << c.what;

        // When expected is given, it is JUCE's own single-line form: attributes in double quotes,
        // '&apos;' written as a plain quote, 'é' as '&#233;', and CDATA escaped as text.
        if (c.expected != nullptr)
        {
            EXPECT_EQ (written (*root), c.expected) << c.what;
        }

        // JUCE's own parser reads the same tree back from what JUCE writes of it.
        const auto reread = juce::parseXML (written (*root));
        ASSERT_NE (reread, nullptr) << c.what;
        // Passing false means attribute order must match as well as names, values and children.
        EXPECT_TRUE (reread->isEquivalentTo (root.get(), false)) << c.what;
    }
}

TEST (UntrustedXml, LimitsAreTheCallersToSet)
{
    // Only these four fields are set; the positional form { 100, 2, 1, 10 } below assumes they are
    // declared in this same order.
    untrustedxml::Limits small;
    small.maxBytes = 11;
    small.maxDepth = 2;
    small.maxAttributesPerElement = 1;
    small.maxElements = 2;

    // "<a><b/></a>" is exactly 11 bytes, 2 levels deep, 2 elements and has no attributes, so it
    // sits at every limit without passing any.
    EXPECT_NE (parseText ("<a><b/></a>", small), nullptr);
    // Three levels against a depth limit of 2.
    EXPECT_EQ (parseText ("<a><b><c/></b></a>", untrustedxml::Limits { 100, 2, 1, 10 }), nullptr);
    EXPECT_EQ (parseText ("<a><b/> </a>", small), nullptr);   // 12 bytes
    // Two attributes on one element against a limit of 1.
    EXPECT_EQ (parseText ("<a x='' y=''/>", untrustedxml::Limits { 100, 2, 1, 10 }), nullptr);
    // Three elements (a, b and c) against a limit of 2.
    EXPECT_EQ (parseText ("<a><b/><c/></a>", untrustedxml::Limits { 100, 2, 1, 2 }), nullptr);
}

TEST (UntrustedXml, DecimalNumbersDifferFromTheFrameworksReadingOnlyWhereItTakesShortcuts)
{
    struct Row
    {
        const char* text;
        double ours, framework;
    };
    // Rows where JUCE's reader gives ±infinity show it treating an in-range value as overflow.
    const auto inf = std::numeric_limits<double>::infinity();

    // clang-format off
    const Row rows[] {
        // The framework keeps 18 significant digits, leading zeros after the point among them, and drops the rest.
        { "0.0000000000000000001", 1e-19, 0.0 },
        { "9007199254740993.0000000001", 9007199254740994.0, 9007199254740992.0 },   // 2^53 + 1 and a bit
        // It decides overflow and underflow on the exponent as written, not on the value.
        { "0e999", 0.0, inf },
        { "-0e700", -0.0, -inf },
        { "0.001e310", 1e307, inf },
        { "1000e-310", 1e-307, 0.0 },
        // Where neither shortcut applies, both read alike.
        { "-inf", -inf, -inf },
        { "2.5e3x", 2500.0, 2500.0 },
        { "123456789012345678", 123456789012345678.0, 123456789012345678.0 },
    };
    // clang-format on

    for (const auto& [text, ours, framework] : rows)
    {
        // Our reader must give the correctly rounded value.
        EXPECT_EQ (untrustedxml::readDecimalNumber (text), ours) << text;
        // JUCE's String::getDoubleValue must give the framework column, which differs from ours
        // only in the shortcut rows.
        EXPECT_EQ (juce::String (text).getDoubleValue(), framework) << text;
    }
}
