// The article and tag editors: the live preview beside the text (behind the "Просмотр"
// switch on a phone), the address suggested from the title, a warning before leaving
// with unsaved changes, and the focus on the first field a refused save marked.
(function () {
  "use strict";

  var form = document.querySelector("form[data-editor-form]");
  if (!form) return;

  var invalid = form.querySelector(".field--invalid input, .field--invalid textarea");
  if (invalid) invalid.focus();

  // Unsaved changes: any edit until the form is submitted.
  var dirty = false;
  var leaving = false;
  form.addEventListener("input", function () { dirty = true; });
  form.addEventListener("change", function () { dirty = true; });
  form.addEventListener("submit", function () { leaving = true; });
  window.addEventListener("beforeunload", function (event) {
    if (!dirty || leaving) return;
    event.preventDefault();
    event.returnValue = "";
  });

  // The address follows the title while the author has not typed one.
  var address = form.querySelector("[data-slug-from]");
  if (address && form.dataset.slug) {
    var title = document.getElementById(address.dataset.slugFrom);
    var follows = address.value === "";
    var filling = false;
    var asked = 0;
    var pause = null;
    address.addEventListener("input", function () {
      if (!filling) follows = address.value === "";
    });
    function suggest() {
      pause = null;
      if (!follows) return;
      var question = ++asked;
      fetch(form.dataset.slug + "?title=" + encodeURIComponent(title.value), { credentials: "same-origin" })
        .then(function (response) { return response.ok ? response.text() : null; })
        .then(function (suggested) {
          if (suggested === null || question !== asked || !follows) return;
          filling = true;
          address.value = suggested;
          address.dispatchEvent(new Event("input", { bubbles: true }));
          filling = false;
        })
        .catch(function () {});
    }
    title.addEventListener("input", function () {
      if (pause !== null) clearTimeout(pause);
      pause = setTimeout(suggest, 250);
    });
  }

  // The preview: the form is posted to the preview address into a fresh frame, which
  // replaces the shown one once it has loaded, so the shown page never flickers and
  // the frames leave no history behind.
  var pane = document.querySelector("[data-preview-pane]");
  if (!pane || !form.dataset.preview) return;
  var shown = pane.querySelector("iframe");
  var made = 0;
  var timer = null;

  function refresh() {
    timer = null;
    var frame = document.createElement("iframe");
    frame.name = "article-preview-" + ++made;
    frame.title = shown ? shown.title : "";
    frame.className = "editor__frame editor__frame--loading";
    frame.setAttribute("sandbox", "");
    pane.appendChild(frame);
    frame.addEventListener("load", function () {
      if (frame.name !== "article-preview-" + made) {
        pane.removeChild(frame);
        return;
      }
      Array.prototype.forEach.call(pane.querySelectorAll("iframe"), function (other) {
        if (other !== frame) pane.removeChild(other);
      });
      frame.classList.remove("editor__frame--loading");
      shown = frame;
    });
    var action = form.getAttribute("action");
    form.setAttribute("action", form.dataset.preview);
    form.setAttribute("target", frame.name);
    HTMLFormElement.prototype.submit.call(form);
    if (action === null) form.removeAttribute("action"); else form.setAttribute("action", action);
    form.removeAttribute("target");
  }

  function later() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(refresh, 500);
  }
  form.addEventListener("input", later);
  form.addEventListener("change", later);
  refresh();

  var editor = document.querySelector("[data-editor]");
  var toggle = document.querySelector("[data-preview-toggle]");
  if (editor && toggle) {
    toggle.addEventListener("click", function () {
      var previewing = editor.classList.toggle("editor--previewing");
      toggle.setAttribute("aria-pressed", previewing ? "true" : "false");
    });
  }
})();
