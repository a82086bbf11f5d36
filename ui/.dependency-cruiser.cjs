// The front end's layers, checked by `npm run check:layers` (part of the test
// command). docs/frontend-layers.md explains them; bottom to top:
//   1. the service layer: `services/` and what the `services` object hands out
//      (the reader's engines, the assistant's clients, agents and tools, the
//      indexers' text extraction);
//   2. the shell's screen utilities that every screen uses;
//   3. the feature folders' stores and screens;
//   4. the shell: start-up, routes, the frame and its dialogs.
// A module imports only from its own layer or lower ones, and no import
// chain comes back to where it started.

const serviceLayer = [
  '^src/services/',
  '^src/reader/(engines|hiddenEngines|preferences|colors|types)[.]ts$',
  '^src/reader/(epub|pdf)/',
  '^src/indexing/(fullTextChunking|fullTextTypes|hiddenReader)[.]ts$',
  '^src/assistant/(agent|engines|tools|summary)/',
  '^src/assistant/(clientSignature|embeddingRequest|hostedAccess|hostedAnswer|hostedClient|hostedConfig|hostedModels|redactSecrets|vectorEmbedding|zinthChat)[.]ts$',
]
const screenUtilities = [
  '^src/shell/(settingsStore|toast|i18n|errorText|overlaySurface|escapeClose|analyticsEvents|shellDialogs|openedOnce)[.]ts$',
  '^src/shell/locales/',
]
const features = '^src/(reader|library|assistant|indexing)/'
const serviceObject = '^src/services/index[.]ts$'

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'An import chain that comes back to its start: one of its modules belongs to a lower layer.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'service-layer-stays-below',
      comment: 'The service layer reaches nothing above it: screens, stores and the shell use it, never the reverse.',
      severity: 'error',
      from: { path: serviceLayer },
      to: { path: '^src/', pathNot: serviceLayer },
    },
    {
      name: 'parts-take-what-they-need',
      comment:
        'Engines, clients and tools get what they need handed in; only the services object itself (services/index.ts) assembles them, so none of them imports it.',
      severity: 'error',
      from: { path: serviceLayer, pathNot: serviceObject },
      to: { path: serviceObject },
    },
    {
      name: 'screen-utilities-below-features',
      comment: 'The settings state store, toasts, catalogues, error texts and overlay helpers serve every screen and use none.',
      severity: 'error',
      from: { path: screenUtilities },
      to: { path: '^src/', pathNot: [...serviceLayer, ...screenUtilities] },
    },
    {
      name: 'features-below-shell',
      comment: 'Feature folders use the shell only through its screen utilities; the frame, routes and start-up sit on top.',
      severity: 'error',
      from: { path: features },
      to: { path: '^src/shell/', pathNot: screenUtilities },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.app.json' },
  },
}
