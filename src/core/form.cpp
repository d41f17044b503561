#include "form.h"

#include "sealed.h"

#include <sodium.h>

bool ListKey::sameAs(const ListKey &other) const
{
    if (form_ != other.form_)
        return false;
    switch (form_) {
    case Form::Plain:
        return true;
    case Form::Encrypted:
        return digest_ == other.digest_;
    case Form::Sealed:
        return sealed_ == other.sealed_
               || (sealed_ && other.sealed_ && sealed_->header() == other.sealed_->header()
                   && sodium_memcmp(sealed_->bytes(), other.sealed_->bytes(), Sealed::Key::size) == 0);
    }
    return false;
}
