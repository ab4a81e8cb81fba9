#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The one reader for XML text that did not come from JUCE's own writer: saved
    states, settings files, typed text. JUCE's XmlDocument is recursive and
    misreads hostile text, so it only ever sees text that JUCE itself wrote. */
namespace untrustedxml
{
    struct Limits
    {
        /** Longest input accepted. */
        size_t maxBytes = 64 * 1024;

        /** Deepest nesting accepted; the root element is at depth 1. */
        int maxDepth = 16;

        int maxAttributesPerElement = 64;

        /** Most elements in the whole document, text elements included. */
        int maxElements = 4096;
    };

    /** The document's root element, or null for anything refused: malformed XML, bad UTF-8, over a limit,
        any DTD/DOCTYPE, entities other than XML's five and numeric character references, processing instructions
        (an XML declaration at the very start is allowed), ... Never recursive; never reads outside the input.

        The text is always read as UTF-8, whatever its declaration says. The tree has the shape that
        juce::XmlDocument gives well-formed text: character data between tags becomes one text element
        unless it is only white space, CDATA sections are read as text, comments are dropped.
        Tag and attribute names are kept as written: no namespace processing, and an attribute such as
        "base64:x" is just a name. */
    std::unique_ptr<juce::XmlElement> parse (const void* data, size_t numBytes, const Limits& limits);

    /** The decimal number that the text starts with, after any white space, read as far as it
        goes: an optional sign, digits with at most one decimal point, an optional exponent;
        "nan" and "inf" in any case. Anything else ends the number, so "0x5" and "0x1p-2" read as
        0, and text that starts with no number gives 0. May be NaN or infinite.

        The framework's reader (juce::CharacterFunctions::readDoubleValue) accepts the same text
        and, for most of it, gives the same number. It differs in three places, each a shortcut
        of the framework's that this reader does not take, so that the number is the one the text
        writes:
        - digits: the framework keeps the first 18 significant digits (leading zeros after the
          decimal point count among them) and drops the rest, so "0.0000000000000000001" gives 0 there;
          here every digit counts, and the result is rounded once, correctly;
        - range: the framework decides overflow and underflow on the exponent as written, not on
          the value: above 309 gives infinity and below -308 gives 0 whatever the digits, so
          "0e999" and "0.001e310" give infinity there and "1000e-310" gives 0; here they give 0,
          1e307 and 1e-307;
        - exponent length: the framework sums the exponent's digits in an int, which overflows
          past ten digits; here an exponent of any length is safe and saturates.
        Text that the framework itself goes on to read (a stored device set-up, say) must
        therefore also be checked as the framework reads it. */
    double readDecimalNumber (const juce::String& text);
}
