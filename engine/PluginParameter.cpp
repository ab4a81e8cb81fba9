/*
 * Turns each plug-in setting into a host-automatable parameter of the manager's
 * AudioProcessorValueTreeState, and ramps the audio path smoothly toward its latest value. The
 * order of steps matters. A slider, combo box or toggle constructor calls registerParameter, which
 * records the control type, creates the parameter and listens for its changes. parameterChanged,
 * on whichever thread delivers a change, remaps the value, rejects a non-finite result and stores
 * it in an atomic. Every smoothing method first calls pickUpLatestTarget, so the shared atomic is
 * the only state passed between the threads.
 */
#include "PluginParameter.h"
#include "UntrustedXml.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
    // Only spaces are removed and the case is folded, so "Gain Level" becomes "gainlevel", and two
    // names that differ only in spaces or case give the same ID.
    juce::String idFromName (const juce::String& name)
    {
        return name.removeCharacters (" ").toLowerCase();
    }

    const juce::StringArray& toggleTexts()
    {
        // Built once and shared by every toggle: "False" is index 0 and "True" is index 1, which
        // matches the toggle's 0..1 range.
        static const juce::StringArray texts { "False", "True" };
        return texts;
    }
}

//==============================================================================
PluginParametersManager::PluginParametersManager (juce::AudioProcessor& processor)
    : valueTreeState (processor, nullptr)
{
}

//==============================================================================
PluginParameter::PluginParameter (PluginParametersManager& owner, RemapFunction remap)
    : manager (owner),
      remapFunction (std::move (remap))
{
}

PluginParameter::~PluginParameter() = default;

void PluginParameter::registerParameter (const juce::String& name,
                                         const juce::String& controlType,
                                         const juce::StringArray* choiceTexts,
                                         const juce::String& label,
                                         juce::NormalisableRange<float> range,
                                         float defaultValue,
                                         std::function<juce::String (float, int)> valueToText,
                                         std::function<float (const juce::String&)> textToValue)
{
    // The ID is set first because the type map, the parameter and the listener below are all keyed
    // by it.
    paramID = idFromName (name);

    // Both lists grow in registration order. An item list is added only for a choice parameter, so
    // a position in comboBoxItemLists is not a parameter's position in parameterTypes.
    manager.parameterTypes.add (controlType);
    // A second parameter with the same ID overwrites the recorded type rather than failing.
    manager.parameterTypeById.insert_or_assign (paramID, controlType);

    if (choiceTexts != nullptr)
        manager.comboBoxItemLists.add (*choiceTexts);

    auto attributes = juce::AudioProcessorValueTreeStateParameterAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction (std::move (valueToText))
                          .withValueFromStringFunction (std::move (textToValue))
                          .withMeta (false)
                          .withAutomatable (true)
                          .withDiscrete (false)
                          .withCategory (juce::AudioProcessorParameter::genericParameter)
                          .withBoolean (false);

    manager.valueTreeState.createAndAddParameter (
        std::make_unique<juce::AudioProcessorValueTreeState::Parameter> (juce::ParameterID { paramID, 1 },
                                                                         name,
                                                                         range,
                                                                         defaultValue,
                                                                         attributes));

    manager.valueTreeState.addParameterListener (paramID, this);

    // The ramp length is still 0, so this sets current value and target alike.
    parameterChanged (paramID, defaultValue);
    // parameterChanged only stores the target; this call hands it to the smoother.
    pickUpLatestTarget();
}

void PluginParameter::parameterChanged (const juce::String&, float newValue)
{
    // The remap sees the plain value as the tree state delivers it, and its result is what the
    // audio path ramps toward.
    const auto v = remapFunction ? remapFunction (newValue) : newValue;

    // A host or a hand-edited state can deliver NaN or infinity; the audio path
    // never sees such a value, the previous target stays.
    if (! std::isfinite (v))
        return;

    // The release store pairs with the acquire load in pickUpLatestTarget, so the audio thread
    // sees the whole float written on another thread.
    latestTarget.store (v, std::memory_order_release);
}

void PluginParameter::pickUpLatestTarget() noexcept
{
    // The base ignores a value equal to its target, so an unchanged target
    // neither restarts nor shortens a running ramp.
    juce::LinearSmoothedValue<float>::setTargetValue (latestTarget.load (std::memory_order_acquire));
}

// Pulling the target before each step means a change since the last call starts its ramp from the
// current position.
float PluginParameter::getNextValue() noexcept
{
    pickUpLatestTarget();
    return juce::LinearSmoothedValue<float>::getNextValue();
}

float PluginParameter::getCurrentValue() noexcept
{
    pickUpLatestTarget();
    return juce::LinearSmoothedValue<float>::getCurrentValue();
}

void PluginParameter::reset (double sampleRate, double rampLengthInSeconds) noexcept
{
    pickUpLatestTarget();

    // The framework converts the step count to int unchecked; a host's absurd
    // sample rate (zero, negative, not a number, 1e300) must not overflow it.
    const auto steps = std::floor (rampLengthInSeconds * sampleRate);
    // A ramp of 0.05 s at 48000 Hz gives floor(2400) = 2400 steps. NaN or a negative product fails
    // steps > 0 and gives 0 steps, so the value jumps straight to its target. A product of 1e300
    // clamps to the int maximum.
    const auto maximum = (double) std::numeric_limits<int>::max();
    juce::LinearSmoothedValue<float>::reset (steps > 0.0 ? (int) juce::jmin (steps, maximum) : 0);
}

int PluginParameter::getRampCountdown() noexcept
{
    pickUpLatestTarget();
    // countdown is read only after the latest target is taken, so a new target reports its fresh
    // step count rather than the one before it.
    return countdown;
}

//==============================================================================
PluginParameterSlider::PluginParameterSlider (PluginParametersManager& owner,
                                              const juce::String& name,
                                              const juce::String& label,
                                              float minimum,
                                              float maximum,
                                              float defaultValue,
                                              RemapFunction remap)
    : PluginParameter (owner, std::move (remap)),
      minimumValue (minimum),
      maximumValue (maximum),
      defaultSliderValue (defaultValue)
{
    // Interval 0 and skew 1 make the range continuous and linear from minimum to maximum, and the
    // text conversions are the static members below.
    registerParameter (
        name,
        "Slider",
        nullptr,
        label,
        juce::NormalisableRange<float> (minimumValue, maximumValue, 0.0f, 1.0f, false),
        defaultSliderValue,
        [] (float value, int) { return valueToText (value); },
        [] (const juce::String& text) { return textToValue (text); });
}

PluginParameterSlider::~PluginParameterSlider() = default;

juce::String PluginParameterSlider::valueToText (float value)
{
    if (! std::isfinite (value))
        return juce::String (value);

    const auto magnitude = std::abs ((double) value);

    // From about 9.2e16 on, the hundredths overflow an int64; a float that large is a
    // whole number anyway, written out in full.
    if (magnitude >= 1.0e16)
    {
        // A finite float is below about 3.4e38, so it has at most 39 whole digits and fits this
        // buffer.
        char digits[64];
        std::snprintf (digits, sizeof (digits), "%.0f", magnitude);
        return juce::String (value < 0.0f ? "-" : "") + juce::String (digits) + ".0";
    }

    // Rounds to hundredths. For 1.234, n = floor(123.4 + 0.5) = 123, which is written "1.23". For
    // 2.5, n = 250, the hundredth is zero and is dropped, giving "2.5". A whole number keeps one
    // decimal, as in "3.0".
    const auto n = (juce::int64) std::floor (magnitude * 100.0 + 0.5);
    const auto whole = n / 100;
    const auto tenths = (n / 10) % 10;
    const auto hundredths = n % 10;

    // The sign is taken from the value and the digits from its magnitude, so -1.25 becomes
    // "-1.25".
    juce::String text (value < 0.0f ? "-" : "");
    text << juce::String (whole) << "." << juce::String (tenths);

    if (hundredths != 0)
        text << juce::String (hundredths);

    return text;
}

float PluginParameterSlider::textToValue (const juce::String& text)
{
    // A decimal number only, with any exponent length safe ("1e99999999999");
    // readDecimalNumber says where that differs from the framework's reading.
    const auto value = (float) untrustedxml::readDecimalNumber (text);

    // "nan" reads as NaN, which the framework's range would pass straight through;
    // treat it like text that holds no number. Infinities clamp to the range ends.
    return std::isnan (value) ? 0.0f : value;
}

//==============================================================================
PluginParameterLinSlider::PluginParameterLinSlider (PluginParametersManager& owner,
                                                    const juce::String& name,
                                                    const juce::String& label,
                                                    float minimum,
                                                    float maximum,
                                                    float defaultValue,
                                                    RemapFunction remap)
    : PluginParameterSlider (owner, name, label, minimum, maximum, defaultValue, std::move (remap))
{
}

PluginParameterLinSlider::~PluginParameterLinSlider() = default;

//==============================================================================
juce::String PluginParameterComboBox::choiceToText (const juce::StringArray& choices, float value)
{
    // Checked before the truncation, which is undefined for values beyond the int range.
    if (! std::isfinite (value) || value <= -1.0f || value >= (float) choices.size())
        return {};

    // Only values with -1 < value < size get here, and the cast truncates toward zero. With three
    // items, 2.7 gives index 2 and -0.5 gives index 0.
    return choices[(int) value];
}

float PluginParameterComboBox::textToChoice (const juce::StringArray& choices, const juce::String& text)
{
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i] == text)
            return (float) i;

    // -1 lies outside every index, and it marks text that matches no item exactly (the match is
    // case-sensitive).
    return -1.0f;
}

PluginParameterComboBox::PluginParameterComboBox (PluginParametersManager& owner,
                                                  const juce::String& name,
                                                  juce::StringArray itemList,
                                                  int defaultIndex,
                                                  RemapFunction remap)
    : PluginParameter (owner, std::move (remap)),
      items (std::move (itemList)),
      defaultChoice (defaultIndex)
{
    // Interval 1 makes the range whole steps from 0 to the last index: four items give 0..3. Each
    // lambda captures its own copy of the items.
    registerParameter (
        name,
        "ComboBox",
        &items,
        {},
        juce::NormalisableRange<float> (0.0f, (float) (items.size() - 1), 1.0f, 1.0f, false),
        (float) defaultChoice,
        [choices = items] (float value, int) { return choiceToText (choices, value); },
        [choices = items] (const juce::String& text) { return textToChoice (choices, text); });
}

PluginParameterComboBox::~PluginParameterComboBox() = default;

//==============================================================================
PluginParameterToggle::PluginParameterToggle (PluginParametersManager& owner,
                                              const juce::String& name,
                                              bool defaultState,
                                              RemapFunction remap)
    : PluginParameter (owner, std::move (remap)),
      defaultToggleState (defaultState)
{
    // A toggle is a two-choice parameter. It reuses the combo-box conversions over "False" and
    // "True", with a range of 0 to 1 in steps of 1.
    registerParameter (
        name,
        "ToggleButton",
        nullptr,
        {},
        juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f, 1.0f, false),
        defaultToggleState ? 1.0f : 0.0f,
        [choices = toggleTexts()] (float value, int) { return PluginParameterComboBox::choiceToText (choices, value); },
        [choices = toggleTexts()] (const juce::String& text) { return PluginParameterComboBox::textToChoice (choices, text); });
}

PluginParameterToggle::~PluginParameterToggle() = default;
