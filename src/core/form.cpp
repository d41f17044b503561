#include "form.h"

#include "encode.h"
#include "sealed.h"

#include <sodium.h>

Password::~Password()
{
    // Its whole room: a short text lives inside the string itself.
    sodium_memzero(text_.data(), text_.capacity());
}

Secret::~Secret() { sodium_memzero(text_.data(), text_.capacity()); }

const std::string &ListKey::digest() const
{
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
        return digest().size() == other.digest().size()
                && sodium_memcmp(digest().data(), other.digest().data(), digest().size()) == 0;
    case Form::Sealed:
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
        if (auto *error = std::get_if<ListError>(&derived))
            return std::move(*error);
        return ListKey::sealed(std::get<Sealed::KeyPtr>(std::move(derived)));
    }
    }
    return ListError{"unknown form"};
}
