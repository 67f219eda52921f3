// Live character counts for the admin form fields limited to 255 characters:
// each element with data-counter-for names its field and data-max the limit;
// counts are code points, as the server counts.
(function () {
  var counters = document.querySelectorAll("[data-counter-for]");
  Array.prototype.forEach.call(counters, function (counter) {
    var field = document.getElementById(counter.getAttribute("data-counter-for"));
    var max = Number(counter.getAttribute("data-max"));
    if (!field) return;
    function update() {
      var count = Array.from(field.value).length;
      counter.textContent = count + " / " + max;
      counter.classList.toggle("is-over", count > max);
    }
    field.addEventListener("input", update);
    update();
  });
})();
