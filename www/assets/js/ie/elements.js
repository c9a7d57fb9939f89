/* fernhollow site: for Internet Explorer 8 and older, which do not know the sectioning
   elements of HTML5. Creating each once before the body is parsed makes the parser
   build them as elements (so the style sheets reach them) instead of dropping them. */
(function (document) {
  var names = 'article aside figcaption figure footer header main mark nav section time'.split(' ');
  for (var i = 0; i < names.length; i++) {
    document.createElement(names[i]);
  }
})(document);
