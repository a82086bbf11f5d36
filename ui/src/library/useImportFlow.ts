// Runs an import and reports its outcome with toasts.
import { errorMessage } from '../shared/errorText'
import { translate } from '../shared/i18n'
import { useToast } from '../shared/toast'
import { runtimeMode } from '../services/runtime'
import type { ImportOutcome } from '../services/types'
import { importReport } from './importReport'

export function useImportFlow() {
  const toast = useToast()

  function report(outcome: ImportOutcome) {
    for (const line of importReport(outcome)) {
      const params = { ...line.params }
      if (typeof params.reason === 'string') params.reason = translate(params.reason)
      toast[line.kind](translate(line.key, params))
    }
  }

  return async function runImport(task: () => Promise<ImportOutcome>): Promise<void> {
    // Without a back end there is nothing to import into: say so, not "cancelled".
    if (runtimeMode() === 'browser') {
      toast.error(translate('app.notConnected'))
      return
    }
    try {
      report(await task())
    } catch (err) {
      const text = errorMessage(err)
      if (text) toast.error(text)
      else toast.info(translate('library.upload.notReady'))
    }
  }
}
