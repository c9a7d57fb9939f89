/* fernhollow site: fades elements with the class "reveal" in as they scroll into view.
   Without IntersectionObserver, or with reduced motion asked for, everything shows at once. */
(function (window, document) {
  'use strict';

  var Fern = window.Fern;

  function show(element) {
    element.className += ' is-visible';
  }

  Fern.module('reveal', function () {
    var items = Fern.all('.reveal');
    var still = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (!('IntersectionObserver' in window) || still) {
      items.forEach(show);
      return;
    }

    var observer = new window.IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (entry.isIntersecting) {
          show(entry.target);
          observer.unobserve(entry.target);
        }
      });
    }, { rootMargin: '0px 0px -8% 0px', threshold: 0.05 });

    items.forEach(function (item) {
      observer.observe(item);
    });
  });
})(window, document);
