/*
 * Gives each list-file form its row of properties, finds a form from a file's first bytes, and
 * builds and compares the keys each form is read and written with. makeKey makes a key from a
 * password for writing. passwordOpens makes a key again from a typed password and compares it with
 * sameAs, which compares secrets with sodium_memcmp. Password and Secret wipe their strings' whole
 * capacity when destroyed.
 */
#include "form.h"

#include "encode.h"
#include "sealed.h"

#include <sodium.h>

// Each row is a function-local static constexpr, so the returned reference stays valid for the
// whole run.
const FormRow &rowOf(Form form)
{
    switch (form) {
    case Form::Plain: {
        static constexpr FormRow row{"plain form", false, nullptr, false, false, false, "Wrong Password",
                                     "not a list file in the plain form"};
        return row;
    }
    case Form::Encrypted: {
        static constexpr FormRow row{"encrypted form", true,  nullptr, false, false, false, "Wrong Password",
                                     "wrong password, or not a list file in the encrypted form"};
        return row;
    }
    case Form::Sealed: {
        static constexpr FormRow row{"sealed form", true, Sealed::isSealed, true, true, true,
                                     "Wrong Password, or the file is damaged",
                                     "wrong password, or the sealed list is damaged"};
        return row;
    }
    }
    // Not reached: the switch names every form.
    return rowOf(Form::Plain);
}

// Of the rows shown, only the sealed one has a mark test, so only Form::Sealed can be returned;
// any other start gives nullopt.
std::optional<Form> markedForm(std::string_view start)
{
    // Every form; rowOf's switch is where a new one must be named first.
    for (const Form form : {Form::Plain, Form::Encrypted, Form::Sealed})
        if (const auto marked = rowOf(form).marked; marked && marked(start))
            return form;
    return std::nullopt;
}

// Only the sealed row authenticates, so this is true exactly for Sealed to Plain or Sealed to
// Encrypted.
bool weakens(Form from, Form to) { return rowOf(from).authenticates && !rowOf(to).authenticates; }

ListKey newListKey() { return ListKey::encrypted(Encode::passdigest("")); }

Password::~Password()
{
    // Its whole room: a short text lives inside the string itself.
    sodium_memzero(text_.data(), text_.capacity());
}

Secret::~Secret() { sodium_memzero(text_.data(), text_.capacity()); }

const std::string &ListKey::digest() const
{
    // A static empty string lets keys without a digest still return a reference.
    static const std::string none;
    return digest_ ? digest_->text() : none;
}

bool ListKey::sameAs(const ListKey &other) const
{
    if (form_ != other.form_)
        return false;
    switch (form_) {
    case Form::Plain:
        return true;
    case Form::Encrypted:
        // The sizes are compared first because sodium_memcmp takes a single length.
        return digest().size() == other.digest().size()
                && sodium_memcmp(digest().data(), other.digest().data(), digest().size()) == 0;
    case Form::Sealed:
        // Equal pointers (both null, or one shared key) match at once; otherwise both the header
        // and the key bytes must match.
        return sealed_ == other.sealed_
               || (sealed_ && other.sealed_ && sealed_->header() == other.sealed_->header()
                   && sodium_memcmp(sealed_->bytes(), other.sealed_->bytes(), Sealed::Key::size) == 0);
    }
    return false;
}

std::variant<ListKey, ListError> makeKey(Form form, std::string_view password)
{
    switch (form) {
    case Form::Plain:
        return ListKey::plain();
    case Form::Encrypted:
        return ListKey::encrypted(Encode::passdigest(password));
    case Form::Sealed: {
        auto derived = Sealed::derive(password, Sealed::freshHeader());
        // A failed derivation is passed on as its own ListError.
        if (auto *error = std::get_if<ListError>(&derived))
            return std::move(*error);
        return ListKey::sealed(std::get<Sealed::KeyPtr>(std::move(derived)));
    }
    }
    return ListError{"unknown form"};
}

bool passwordOpens(const ListKey &key, std::string_view password)
{
    switch (key.form()) {
    case Form::Plain:
        return true;
    case Form::Encrypted:
        // Through a key, so that the digest made here is wiped too.
        return ListKey::encrypted(Encode::passdigest(password)).sameAs(key);
    case Form::Sealed: {
        // Deriving under the stored key's header reuses its salt and cost, so the right password
        // gives the same bytes; a failed derivation counts as not opening.
        auto derived = Sealed::derive(password, key.sealedKey()->header());
        const auto *made = std::get_if<Sealed::KeyPtr>(&derived);
        return made && ListKey::sealed(*made).sameAs(key);
    }
    }
    return false;
}
