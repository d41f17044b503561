#pragma once
// The forms a list file is kept in, and the secret that reads and writes each.

#include "records.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Sealed {
class Key;
}

enum class Form {
    Plain,     // tagged text, readable by anyone
    Encrypted, // the plain text as hex, every "0" digit replaced by the password's digest
    Sealed,    // the plain text under a key derived from the password (Argon2id, XChaCha20-Poly1305)
};

// What a form is, its whole contract in one row: whoever would ask "which form is this?"
// asks its row instead. A form added to the enum has no row until rowOf's switch gives it one.
struct FormRow {
    // "sealed form", in messages.
    std::string_view name;
    // Read and written under a password (the plain form needs none).
    bool password;
    // Whether a file's first bytes carry this form's mark; null for a form without one, which
    // only reading tells (the encrypted form is hex digits, the plain form tagged text).
    bool (*marked)(std::string_view start);
    // Making its key from a password takes a noticeable moment, by design: a window makes it,
    // and checks a password against it, off its own thread.
    bool slowKey;
    // Any byte changed is noticed: a file that doesn't open may be damaged as well as under
    // another password, which can't be told apart.
    bool authenticates;
    // The file of an empty list still needs the password (the encrypted form's is empty).
    bool emptyListKeepsPassword;
    // What a window says when a file doesn't open in this form with the password typed.
    std::string_view wrongPassword;
    // What the companion says of such a file, after its name and ": ".
    std::string_view notTaken;
};

const FormRow &rowOf(Form form);

// The form whose mark a file's first bytes carry, if any: such a file is in no other form.
std::optional<Form> markedForm(std::string_view start);

// Whether saving a list kept in `from` in `to` instead lets a changed byte go unnoticed,
// which is asked before it is done.
bool weakens(Form from, Form to);

// A text that stands for a password (the encrypted form's key is one): its bytes are wiped
// from memory when it goes. Shared, never copied: holders of a key share one.
class Secret {
public:
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret();

    const std::string &text() const { return text_; }

private:
    std::string text_;
};

// What a list file is read and written with: nothing for the plain form, the password's
// digest for the encrypted form, the derived key (with its salt and cost) for the sealed form.
class ListKey {
public:
    static ListKey plain() { return ListKey(Form::Plain); }
    // Takes the digest over; the string given is left empty.
    static ListKey encrypted(std::string digest)
    {
        ListKey key(Form::Encrypted);
        key.digest_ = std::make_shared<const Secret>(std::move(digest));
        return key;
    }
    static ListKey sealed(std::shared_ptr<const Sealed::Key> key)
    {
        ListKey k(Form::Sealed);
        k.sealed_ = std::move(key);
        return k;
    }

    Form form() const { return form_; }
    // The encrypted form's key; empty for the other forms.
    const std::string &digest() const;
    // The sealed form's key; null for the other forms.
    const std::shared_ptr<const Sealed::Key> &sealedKey() const { return sealed_; }

    // The same form under the same secret.
    bool sameAs(const ListKey &other) const;

private:
    explicit ListKey(Form form) : form_(form) {}

    Form form_;
    std::shared_ptr<const Secret> digest_;
    std::shared_ptr<const Sealed::Key> sealed_;
};

// A password as typed, wiped from memory when it goes: every copy wipes its own bytes.
class Password {
public:
    explicit Password(std::string text) : text_(std::move(text)) {}
    Password(const Password &) = default;
    Password &operator=(const Password &) = delete;
    ~Password();

    std::string_view view() const { return text_; }

private:
    std::string text_;
};

// The key of a list made new: the encrypted form under the empty password, until one is set.
ListKey newListKey();

// A key for a password in a form, for a list about to be written: the password's digest,
// or for the sealed form a key derived under a fresh salt (which takes a noticeable moment:
// a window calls this off its own thread). The plain form needs no password.
std::variant<ListKey, ListError> makeKey(Form form, std::string_view password);

// Whether `password` is the one `key` was made from. Takes as long as making the key
// (FormRow::slowKey): a window calls it off its own thread.
bool passwordOpens(const ListKey &key, std::string_view password);
