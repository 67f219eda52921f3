// The article and tag editors: the live preview beside the text (behind the "Просмотр"
// switch on a phone), the address suggested from the title, a warning before leaving
// with unsaved changes, the focus on the first field a refused save marked, and
// pictures: pasted or dropped into the text they are uploaded and inserted at the
// caret, and the cover's "Загрузить" fills the cover field with the uploaded address.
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

  // Pictures: uploaded one after another, each inserted where the caret was when it
  // came, as Markdown or HTML after the chosen format.
  var text = form.querySelector("[data-picture-drop]");
  var textStatus = form.querySelector("[data-picture-status]");
  function changed(field) { field.dispatchEvent(new Event("input", { bubbles: true })); }
  function snippet(url) {
    var format = form.querySelector("input[name=format]:checked");
    return format && format.value === "html" ? '<img src="' + url + '" alt="">' : "![](" + url + ")";
  }
  function insertPictures(files) {
    files = window.blogMedia ? window.blogMedia.pictures(files) : [];
    if (!files.length) return false;
    var at = text.selectionEnd;
    textStatus.textContent = "Загружается картинка…";
    files.reduce(function (previous, file) {
      return previous.then(function () {
        return window.blogMedia.upload(file).then(function (picture) {
          var inserted = snippet(picture.url);
          if (at > 0 && text.value.charAt(at - 1) !== "\n" && files.length > 1) inserted = "\n" + inserted;
          text.setRangeText(inserted, at, at, "end");
          at += inserted.length;
          changed(text);
          textStatus.textContent = "Картинка вставлена";
        });
      });
    }, Promise.resolve()).catch(function (error) { textStatus.textContent = error.message; });
    return true;
  }
  if (text && textStatus) {
    text.addEventListener("paste", function (event) {
      if (event.clipboardData && insertPictures(event.clipboardData.files)) event.preventDefault();
    });
    text.addEventListener("dragover", function (event) {
      if (event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types, "Files") >= 0) {
        event.preventDefault();
      }
    });
    text.addEventListener("drop", function (event) {
      if (event.dataTransfer && insertPictures(event.dataTransfer.files)) event.preventDefault();
    });
  }
  var coverButton = form.querySelector("[data-cover-upload]");
  var coverFile = form.querySelector("[data-cover-file]");
  var coverStatus = form.querySelector("[data-cover-status]");
  if (coverButton && coverFile && coverStatus && window.blogMedia) {
    var cover = document.getElementById(coverButton.dataset.coverUpload);
    coverButton.addEventListener("click", function () { coverFile.click(); });
    coverFile.addEventListener("change", function () {
      if (!coverFile.files.length) return;
      coverStatus.textContent = "Загружается картинка…";
      window.blogMedia.upload(coverFile.files[0]).then(function (picture) {
        cover.value = picture.url;
        changed(cover);
        coverStatus.textContent = "Картинка загружена";
      }, function (error) { coverStatus.textContent = error.message; });
      coverFile.value = "";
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
