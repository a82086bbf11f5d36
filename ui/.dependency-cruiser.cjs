// The front end's layers: a module's folder says what it may import.
// docs/frontend-layers.md explains them; bottom to top:
//   services/  the host, the commands, the engines, clients, agents and tools;
//   shared/    the screen utilities and the pieces two features share;
//   reader/, library/, assistant/, indexing/  the features: stores, composables, screens;
//   shell/     start-up, routes, the frame and its dialogs.
// `npm run check:layers` (scripts/check-layers.mjs) applies these rules to
// every module and then checks that no chain of folders comes back to its start.

const features = '^src/(reader|library|assistant|indexing)/'

module.exports = {
  forbidden: [
    {
      name: 'services-stay-below',
      comment: 'The service layer reaches nothing above it: screens, stores and the shell use it, never the reverse.',
      severity: 'error',
      from: { path: '^src/services/' },
      to: { path: '^src/', pathNot: '^src/services/' },
    },
    {
      name: 'parts-take-what-they-need',
      comment:
        'Engines, clients and tools get what they need handed in; only the services object itself (services/index.ts) assembles them, so none of them imports it.',
      severity: 'error',
      from: { path: '^src/services/' },
      to: { path: '^src/services/index[.]ts$' },
    },
    {
      name: 'shared-below-features',
      comment: 'The screen utilities and the shared pieces serve the features and the shell and use neither.',
      severity: 'error',
      from: { path: '^src/shared/' },
      to: { path: '^src/', pathNot: '^src/(services|shared)/' },
    },
    {
      name: 'features-below-shell',
      comment: 'The frame, routes and start-up sit on top: no feature folder uses them.',
      severity: 'error',
      from: { path: features },
      to: { path: ['^src/shell/', '^src/main[.]ts$'] },
    },
    {
      name: 'no-circular',
      comment: 'An import chain that comes back to its start: one of its modules belongs lower down.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.app.json' },
  },
}
