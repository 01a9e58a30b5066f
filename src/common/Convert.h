#pragma once

#include <QString>

#include <stdexcept>

// A text that should have been a number; the general error report shows what().
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole decimal number, optional sign, no blanks, within 32 bits signed; throws ConvertError.
int StrToInt(const QString& text);
// The same, returning false where StrToInt would throw.
bool TryStrToInt(const QString& text, int* value);
// Digits with an optional sign, whatever their size.
bool IsWholeNumber(const QString& text);
