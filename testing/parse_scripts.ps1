# Parses every PowerShell file named on the command line with PowerShell's own parser and prints
# each problem as file:line:column: message. The agent's scripts run in Windows PowerShell 5.1,
# whose grammar lacks some of PowerShell 7's, so syntax that only 7 parses counts as a problem
# too. Exits 1 when any file has a problem or cannot be read, 2 when no file is named.
# scripts/test runs it on every .ps1 file of the repository.
using namespace System.Management.Automation.Language
param([Parameter(ValueFromRemainingArguments = $true)][string[]]$Path)

# What PowerShell 7 added to the grammar, by the syntax tree node that holds it.
function NewerSyntax([Ast]$Node) {
  switch ($Node) {
    { $_ -is [TernaryExpressionAst] } { return 'the ?: operator' }
    { $_ -is [PipelineChainAst] } { return 'the && and || operators' }
    { $_ -is [BinaryExpressionAst] -and $_.Operator -eq [TokenKind]::QuestionQuestion } { return 'the ?? operator' }
    { $_ -is [AssignmentStatementAst] -and $_.Operator -eq [TokenKind]::QuestionQuestionEquals } { return 'the ??= operator' }
    { ($_ -is [MemberExpressionAst] -or $_ -is [IndexExpressionAst]) -and $_.NullConditional } { return 'the ?. and ?[] operators' }
    { $_ -is [PipelineAst] -and $_.Background } { return 'a pipeline ending in &' }
    { $_ -is [ScriptBlockAst] -and $_.CleanBlock } { return 'a clean block' }
  }
  return $null
}

if (-not $Path) {
  [Console]::Error.WriteLine('usage: parse_scripts.ps1 FILE...')
  exit 2
}
$failed = 0
foreach ($file in $Path) {
  try {
    $text = [System.IO.File]::ReadAllText($file)
  } catch {
    "${file}: cannot read: $($_.Exception.Message)"
    $failed++
    continue
  }
  $tokens = $null
  $errors = $null
  $ast = [Parser]::ParseInput($text, $file, [ref]$tokens, [ref]$errors)
  $problems = @($errors | ForEach-Object { [pscustomobject]@{Extent = $_.Extent; Message = $_.Message} })
  $problems += @($ast.FindAll({ param($n) NewerSyntax $n }, $true) | ForEach-Object {
      [pscustomobject]@{Extent = $_.Extent; Message = "PowerShell 7 syntax ($(NewerSyntax $_)), which Windows PowerShell 5.1 cannot parse"} })
  foreach ($p in $problems) {
    "${file}:$($p.Extent.StartLineNumber):$($p.Extent.StartColumnNumber): $($p.Message)"
  }
  if ($problems.Count -gt 0) { $failed++ }
}
"parsed $($Path.Count) PowerShell files, $failed with problems"
if ($failed -gt 0) { exit 1 }
exit 0
