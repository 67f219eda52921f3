// The picture library page: files chosen or dropped anywhere on the page are uploaded one after
// another, with what happened in the status line, and the page shows them; "Копировать" puts a
// snippet on the clipboard.
(function () {
  "use strict";

  var form = document.querySelector("form[data-media-upload]");
  var status = document.querySelector("[data-media-status]");
  if (form && status && window.blogMedia) {
    var input = form.querySelector("input[type=file]");
    var sending = false;

    function send(files) {
      files = window.blogMedia.pictures(files);
      if (!files.length || sending) return;
      sending = true;
      var done = 0;
      var failures = [];
      status.textContent = "Загружается: " + files.length + "…";
      files.reduce(function (previous, file) {
        return previous.then(function () {
          return window.blogMedia.upload(file).then(function () { done += 1; }, function (error) {
            failures.push(file.name + ": " + error.message);
          });
        });
      }, Promise.resolve()).then(function () {
        sending = false;
        if (!failures.length) {
          window.location.reload();
          return;
        }
        status.textContent = (done ? "Загружено: " + done + ". " : "") + failures.join("; ");
        form.classList.add("media-upload--failed");
      });
    }

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      send(input.files);
    });
    input.addEventListener("change", function () { send(input.files); });
    document.addEventListener("dragover", function (event) {
      if (!event.dataTransfer || Array.prototype.indexOf.call(event.dataTransfer.types, "Files") < 0) return;
      event.preventDefault();
      form.classList.add("media-upload--over");
    });
    document.addEventListener("dragleave", function (event) {
      if (event.relatedTarget === null) form.classList.remove("media-upload--over");
    });
    document.addEventListener("drop", function (event) {
      if (!event.dataTransfer || !event.dataTransfer.files.length) return;
      event.preventDefault();
      form.classList.remove("media-upload--over");
      send(event.dataTransfer.files);
    });
  }

  Array.prototype.forEach.call(document.querySelectorAll("[data-copy]"), function (button) {
    button.addEventListener("click", function () {
      var field = document.getElementById(button.dataset.copy);
      field.select();
      var copied = navigator.clipboard ? navigator.clipboard.writeText(field.value) : Promise.reject();
      copied.catch(function () { document.execCommand("copy"); }).then(function () {
        button.textContent = "Скопировано";
        setTimeout(function () { button.textContent = "Копировать"; }, 1500);
      });
    });
  });
})();
