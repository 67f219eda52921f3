// The add and edit pages of the administration, written once: load, bind,
// validate, the record's own checks, save, empty the page cache, then the list
// or the form again with its messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/interfaces/service_provider.hpp"
#include "internal/models/validate_errors.hpp"
#include "internal/services/handler/admin/changes.hpp"
#include "internal/services/handler/admin/form.hpp"
#include "internal/services/handler/admin/saved_notice.hpp"
#include "lib/error/error.hpp"
#include "lib/http/context.hpp"
#include "lib/view/value.hpp"

namespace handler::admin {

// Whether a form page adds a record or edits the one named by the route's id.
enum class FormMode { Add, Edit };
// The record a form page works on: the route's id when editing, none when adding.
using RecordID = std::optional<std::int64_t>;

// What one kind of record hands the flow. `id` (a RecordID) is the route's id
// when editing and empty when adding.
//
//   services;          the registry (a shared pointer member)
//   kRecord;           which kind of record it is (Change::Record)
//   using Form;        the form record
//   using Loaded;      what the page read before binding (lists, the stored record)
//   static constexpr FormTexts kTexts;
//   Result<Loaded> Load(ctx, id, posted, Form& form): the reads of the page; fills
//       `form` as it is shown before any body is bound (blank, or the stored
//       record), or as the body is bound into (keys the body lacks keep it).
//   Result<void> Check(ctx, id, Form&, Loaded&, ValidateErrors&): the checks no
//       rule makes, after the rules; a failure fails the request.
//   Result<Saved> Save(ctx, id, Form&, const Loaded&): the writes; an add sets
//       form.ID to the new record's id where the store tells it.
//   bool StaysAfterSave(ctx, id): show the saved form again instead of the list.
//   view::ViewData View(id, const Form&, const ValidateErrors&, const Loaded&,
//       bool saved): `saved` when the form is shown again right after its save.
struct FormTexts {
  std::string_view page;       // the template
  std::string_view list;       // where an accepted form goes
  std::string_view urlKey;     // the error key of the address
  std::string_view urlTaken;   // its message when another record has it
  std::string_view addTitle;   // the page's title when adding
  std::string_view editTitle;  // when editing
};

// Serves one request to an add or edit page of `Page` (see above). A missing
// record is not found (404); every other failure goes to the error handler as
// it is, with nothing written and the cache left alone.
template <class Page>
error::Result<void> ServeFormPage(http::RequestContext& ctx, const Page& page, FormMode mode) {
  constexpr const FormTexts& texts = Page::kTexts;
  auto checker = FormChecker::Make();
  if (!checker) return error::Fail(std::move(checker.error()));

  RecordID id;
  if (mode == FormMode::Edit) {
    auto routeID = RouteID(ctx);
    if (!routeID) return error::Fail(std::move(routeID.error()));
    id = *routeID;
  }
  const bool posted = ctx.GetMethod() == http::Method::Post;
  typename Page::Form form;
  auto loaded = page.Load(ctx, id, posted, form);
  if (!loaded) return error::Fail(error::NotFoundIfNoRows(std::move(loaded.error())));

  models::ValidateErrors errors;
  if (posted) {
    auto checked = checker->BindAndValidate(ctx, form);
    if (!checked) return error::Fail(std::move(checked.error()));
    errors = std::move(*checked);
    if (auto own = page.Check(ctx, id, form, *loaded, errors); !own) return own;

    if (errors.empty()) {
      auto saved = page.Save(ctx, id, form, *loaded);
      if (!saved) return error::Fail(std::move(saved.error()));
      if (*saved == Saved::Yes) {
        // The route's id names an edited record, whatever the body held.
        Changed(ctx, *page.services,
                {.record = Page::kRecord,
                 .action = id ? Change::Action::Updated : Change::Action::Added,
                 .id = id.value_or(form.ID),
                 .address = form.URL});
        if (!page.StaysAfterSave(ctx, id)) {
          RememberSaved(ctx, {Page::kRecord, form.ID});
          return ctx.Redirect(texts.list);
        }
        return ctx.Render(texts.page, page.View(id, form, errors, *loaded, true), kAdminLayout);
      }
      errors[std::string(texts.urlKey)] = texts.urlTaken;
    }
  }
  return ctx.Render(texts.page, page.View(id, form, errors, *loaded, false), kAdminLayout);
}

// The handler of an add or edit page, made once from `page`.
template <class Page>
http::Handler FormPageHandler(Page page, FormMode mode) {
  return [page = std::move(page), mode](http::RequestContext& ctx) {
    return ServeFormPage(ctx, page, mode);
  };
}

// The title of the page that adds (no id) or edits a record.
inline std::string_view FormTitle(const FormTexts& texts, const RecordID& id) {
  return id ? texts.editTitle : texts.addTitle;
}

}  // namespace handler::admin
